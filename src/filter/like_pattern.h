#pragma once

#include <string>
#include <string_view>

namespace orvell::filter {

// Whether `text` holds `c` not escaped by a backslash (a backslash pair
// escapes only itself).
bool ContainsUnescaped(std::string_view text, char c);

// The LIKE pattern (ESCAPE '\') of a "~" operand value: a value with its own
// unescaped "%" is used as written; otherwise every backslash, "%" and "_"
// not already escaped is escaped and the value is enclosed in "%" (contains).
std::string LikePattern(std::string_view value);

}  // namespace orvell::filter
