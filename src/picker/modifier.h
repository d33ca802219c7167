#pragma once

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell::picker {

// Changes one picked value, e.g. an HTML text into a short plain excerpt.
class Modifier {
 public:
  virtual ~Modifier() = default;
  // On failure the value to use instead comes with the error.
  struct Outcome {
    boost::json::value value;
    std::optional<Error> error;
  };
  virtual Outcome Modify(const boost::json::value& value) const = 0;
};

// Builds the modifier of an expression such as "excerpt(200, true)": the
// first token names it, the rest are its arguments. Fails with
// "invalid or empty modifier expression ..." without tokens and with
// "missing or invalid modifier ..." for an unknown name.
Result<std::shared_ptr<const Modifier>> BuildModifier(std::string_view expression);

}  // namespace orvell::picker
