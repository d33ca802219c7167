#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvell {

// A statement with the builder notation expanded: "{{name}}" became a quoted
// table name, "[[name]]" a quoted column name (both may be dotted) and
// "{:name}" a numbered placeholder; `params[i]` names placeholder ?(i+1).
struct ExpandedSql {
  std::string sql;
  std::vector<std::string> params;
};

// Expands the notation outside quoted literals. Names in braces and brackets
// are limited to letters, digits, "_", "-", "." and spaces; anything else is
// left as written, so no input can turn notation into other SQL. Values never
// reach the text: they are bound to the placeholders.
ExpandedSql ExpandNotation(std::string_view sql);

// `name` as a quoted identifier; each dot-separated part is quoted on its own
// (a "*" part stays bare), with back-quotes inside doubled.
std::string QuoteTableName(std::string_view name);
std::string QuoteColumnName(std::string_view name);
// The same, appended to `out`.
void AppendQuotedTableName(std::string& out, std::string_view name);
void AppendQuotedColumnName(std::string& out, std::string_view name);

// `name` as one quoted identifier, dots included.
std::string QuoteSimpleName(std::string_view name);

}  // namespace orvell
