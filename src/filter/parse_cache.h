#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "filter/expr.h"
#include "tools/store.h"

namespace orvell::filter {

// Parsed filters shared by every request, keyed by the filter text and the
// expression limit it was built with. Holds at most 500 entries: once full,
// further filters are parsed on every use rather than evicting others.
class ParseCache {
 public:
  static constexpr size_t kMaxEntries = 500;

  // The parsed groups of `text`, from the cache or freshly parsed (and then
  // stored while there is room). Parse errors are not cached.
  Result<std::shared_ptr<const ExprGroups>> Parse(std::string_view text, int limit);

  size_t Length() const { return entries_.Length(); }

 private:
  Store<std::string, std::shared_ptr<const ExprGroups>> entries_;
};

}  // namespace orvell::filter
