#pragma once

#include <string>
#include <string_view>

namespace orvell::dbutils {

// A SQL expression reading `path` of the JSON in `column` (builder notation).
// A column that holds no valid JSON is read as a one-key object, so an empty
// path yields the plain value.
std::string JsonExtract(std::string_view column, std::string_view path);

// The alias of a select expression ("count(*) as total" -> "total"), or the
// expression itself when it has none.
std::string AliasOrIdentifier(std::string_view expression);

// `name` with every character other than letters, digits and "_.*-@#"
// removed: what table and column names may carry into generated SQL.
std::string StripName(std::string_view name);

// `text` cut to `max` bytes with "..." appended when longer.
std::string CutStr(std::string_view text, std::size_t max);

}  // namespace orvell::dbutils
