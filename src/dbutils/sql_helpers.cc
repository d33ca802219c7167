/*
 * Builds and trims small pieces of SQL text for queries put together elsewhere.
 */
#include "dbutils/sql_helpers.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace orvell::dbutils {

std::string JsonExtract(std::string_view column, std::string_view path) {
  std::string normalized(path);
  // A key path needs a leading dot, an array index does not: "a.b" becomes "$.a.b" and "[0]"
  // becomes "$[0]". In the fallback branch the same suffix follows "$.kl", the key under which the
  // plain value is wrapped.
  if (!normalized.empty() && normalized.front() != '[') normalized.insert(normalized.begin(), '.');
  return fmt::format(
      "(CASE WHEN json_valid([[{0}]]) THEN JSON_EXTRACT([[{0}]], '${1}') "
      "ELSE JSON_EXTRACT(json_object('kl', [[{0}]]), '$.kl{1}') END)",
      column, normalized);
}

std::string AliasOrIdentifier(std::string_view expression) {
  // The word "as" is optional, so "count(*) total" also gives "total"; the space before the alias
  // is not.
  static const RE2 alias(R"((?i)\s+(?:as\s+)?([a-zA-Z0-9_\-\.]+)$)");
  std::string name;
  re2::StringPiece input(expression.data(), expression.size());
  if (RE2::PartialMatch(input, alias, &name)) return name;
  return std::string(expression);
}

// The dots come on top of `max`: "abcdef" cut to 4 gives "abcd...", 7 bytes.
std::string CutStr(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  return std::string(text.substr(0, max)) + "...";
}

std::string StripName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '.' || c == '*' || c == '-' || c == '@' || c == '#';
    if (keep) out.push_back(c);
  }
  return out;
}

}  // namespace orvell::dbutils
