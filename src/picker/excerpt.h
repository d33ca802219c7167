#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "picker/modifier.h"

namespace orvell::picker {

// Turns an HTML text into plain text of at most `max` characters: blocks are
// separated by one space, runs of white space collapse, scripts, styles,
// forms and embedded objects are left out. Values that are not texts pass
// unchanged.
class ExcerptModifier : public Modifier {
 public:
  ExcerptModifier(int64_t max, bool with_ellipsis) : max_(max), with_ellipsis_(with_ellipsis) {}

  // From the arguments (max, withEllipsis?).
  static Result<std::shared_ptr<const Modifier>> Create(const std::vector<std::string>& args);

  Outcome Modify(const boost::json::value& value) const override;

  // The excerpt of one HTML text.
  std::string Excerpt(std::string_view html) const;

 private:
  int64_t max_;
  bool with_ellipsis_;
};

}  // namespace orvell::picker
