/*
 * Rewrites builder notation into SQL text and quotes identifiers with back-quotes. ExpandNotation
 * walks the statement once from left to right: it copies quoted literals whole, lets ReadMarked
 * recognise a marker with a valid name, and otherwise copies one character. Table and column
 * markers go through the same dotted quoting as the public table and column functions, while
 * parameter names are collected in order so the caller can bind values by number.
 */
#include "db/notation.h"

#include <algorithm>

namespace orvell {
namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsIdentifierChar(char c) { return IsWordChar(c) || c == '-' || c == '.' || c == ' '; }

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Doubling inner back-quotes keeps the part one identifier: a`b is written as `a``b`.
void AppendQuoted(std::string& out, std::string_view part) {
  if (part.find('`') == std::string_view::npos) {
    out.reserve(out.size() + part.size() + 2);
    out.append(1, '`').append(part).append(1, '`');
    return;
  }
  out += '`';
  for (char c : part) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
}

void AppendQuotedDotted(std::string& out, std::string_view name) {
  // A plain word, the usual table or column name, needs no splitting.
  if (!name.empty() && std::all_of(name.begin(), name.end(), IsWordChar)) {
    out.reserve(out.size() + name.size() + 2);
    out.append(1, '`').append(name).append(1, '`');
    return;
  }
  name = TrimSpaces(name);
  // Each round takes the text up to the next dot: posts.* gives `posts`.*, and an empty part gives
  // an empty pair of back-quotes. Without a dot, substr takes the rest and the loop ends.
  while (true) {
    auto dot = name.find('.');
    auto part = name.substr(0, dot);
    if (part == "*") out += '*';
    else AppendQuoted(out, part);
    if (dot == std::string_view::npos) break;
    out += '.';
    name.remove_prefix(dot + 1);
  }
}

std::string QuoteDotted(std::string_view name) {
  std::string out;
  AppendQuotedDotted(out, name);
  return out;
}

// The length of a quoted literal starting at `sql[at]` (doubled quotes
// continue it); the rest of the text when it is not closed.
size_t QuotedLength(std::string_view sql, size_t at) {
  char quote = sql[at];
  size_t i = at + 1;
  while (i < sql.size()) {
    if (sql[i] == quote) {
      // A doubled quote stays inside the literal: in 'it''s' both middle quotes are skipped and
      // the length is 7.
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1 - at;
    }
    ++i;
  }
  return sql.size() - at;
}

// The name between `open` at `at` and the next `close`, when it is a valid
// identifier; its total length (with both markers) goes to `length`.
bool ReadMarked(std::string_view sql, size_t at, std::string_view close, bool (*valid)(char),
                std::string_view& name, size_t& length) {
  // The opening marker must be two characters long. For {:id} at 0, start is 2, end is 4 and
  // length is 4 + 1 - 0 = 5.
  size_t start = at + 2;
  size_t end = sql.find(close, start);
  // An unclosed or empty marker is refused, and ExpandNotation then copies it as plain text.
  if (end == std::string_view::npos || end == start) return false;
  name = sql.substr(start, end - start);
  if (!std::all_of(name.begin(), name.end(), valid)) return false;
  length = end + close.size() - at;
  return true;
}

}  // namespace

std::string QuoteTableName(std::string_view name) { return QuoteDotted(name); }
std::string QuoteColumnName(std::string_view name) { return QuoteDotted(name); }
void AppendQuotedTableName(std::string& out, std::string_view name) { AppendQuotedDotted(out, name); }
void AppendQuotedColumnName(std::string& out, std::string_view name) { AppendQuotedDotted(out, name); }

std::string QuoteSimpleName(std::string_view name) {
  std::string out;
  AppendQuoted(out, name);
  return out;
}

ExpandedSql ExpandNotation(std::string_view sql) {
  ExpandedSql expanded;
  expanded.sql.reserve(sql.size() + 16);
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t length = QuotedLength(sql, i);
      expanded.sql.append(sql.substr(i, length));
      i += length;
      continue;
    }
    std::string_view name;
    size_t length = 0;
    if (sql.compare(i, 2, "{{") == 0 && ReadMarked(sql, i, "}}", IsIdentifierChar, name, length)) {
      expanded.sql += QuoteTableName(name);
      i += length;
      continue;
    }
    if (sql.compare(i, 2, "[[") == 0 && ReadMarked(sql, i, "]]", IsIdentifierChar, name, length)) {
      expanded.sql += QuoteColumnName(name);
      i += length;
      continue;
    }
    if (sql.compare(i, 2, "{:") == 0 && ReadMarked(sql, i, "}", IsWordChar, name, length)) {
      // A repeated name reuses its number: {:a} {:b} {:a} becomes ?1 ?2 ?1. The number is computed
      // before emplace_back, which can invalidate the iterator.
      auto found = std::find(expanded.params.begin(), expanded.params.end(), name);
      size_t number = found - expanded.params.begin() + 1;
      if (found == expanded.params.end()) expanded.params.emplace_back(name);
      expanded.sql += '?';
      expanded.sql += std::to_string(number);
      i += length;
      continue;
    }
    expanded.sql += c;
    ++i;
  }
  return expanded;
}

}  // namespace orvell
