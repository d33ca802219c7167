/*
 * Parses CREATE INDEX statements with regular expressions into an Index and writes an Index back
 * as normalised SQL. ParseIndex matches the whole statement first, then splits the index name at
 * dots and the column list at commas, and matches each column by itself. Unreadable input gives no
 * error but an Index that fails IsValid, for which Build returns an empty string.
 */
#include "dbutils/index.h"

#include <algorithm>
#include <cctype>

#include <boost/json/value.hpp>
#include <re2/re2.h>

#include "tools/tokenizer.h"

namespace orvell::dbutils {
namespace {

// The column list runs to the last ")" of the statement, so a partial index
// whose condition holds parentheses keeps them in the column text and still
// builds back into the same SQL.
const RE2& StatementPattern() {
  // Groups in order: UNIQUE, IF NOT EXISTS, index name, table name, column list, WHERE condition.
  // ParseIndex reads them by number, so a new capturing group would shift those after it.
  static const RE2 pattern(
      R"((?is)create\s+(unique\s+)?\s*index\s*(if\s+not\s+exists\s+)?(\S*)\s+on\s+(\S*)\s*\((.*)\)(?:\s*where\s+(.*))?)");
  return pattern;
}

const RE2& ColumnPattern() {
  // The name is matched lazily so that the optional endings get their share: "a collate nocase
  // desc" gives "a", "nocase" and "desc". A greedy name would swallow all of it.
  static const RE2 pattern(R"((?is)^(.+?)(?:\s+collate\s+(\w+))?(?:\s+(asc|desc))?$)");
  return pattern;
}

// Strips quotes, brackets and white space from both ends only, so "[a b]" becomes "a b" and
// characters inside the name stay.
std::string TrimName(std::string_view text) {
  constexpr std::string_view kCutset = "`\"'[]\r\n\t\f\v ";
  std::size_t first = text.find_first_not_of(kCutset);
  if (first == std::string_view::npos) return "";
  std::size_t last = text.find_last_not_of(kCutset);
  return std::string(text.substr(first, last - first + 1));
}

std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> SplitKeepingWhatWasRead(std::string text, char separator) {
  Tokenizer tokenizer(std::move(text));
  tokenizer.Separators({static_cast<char32_t>(separator)});
  std::vector<std::string> pieces;
  while (true) {
    auto token = tokenizer.Scan();
    // A failed scan ends the loop just as the end of the text does, so the pieces read before it
    // are kept.
    if (!token || !*token) break;
    pieces.push_back(std::move(**token));
  }
  return pieces;
}

}  // namespace

// For "CREATE UNIQUE INDEX s.i ON t (a desc) WHERE b > 1" the result has unique set, schema "s",
// index "i", table "t", one column "a" with sort "DESC", and where "b > 1". A match alone does not
// make the index valid: the name may still be empty, so check IsValid.
Index ParseIndex(std::string_view statement) {
  re2::StringPiece groups[7];
  const RE2& pattern = StatementPattern();
  if (!pattern.Match(statement, 0, statement.size(), RE2::UNANCHORED, groups, 7)) return Index{};

  Index index;
  index.unique = !groups[1].empty();
  index.optional = !groups[2].empty();

  auto name_parts = SplitKeepingWhatWasRead(std::string(groups[3]), '.');
  // Two parts are schema and index; a single part is the index name and leaves the schema empty.
  if (name_parts.size() == 2) {
    index.schema_name = TrimName(name_parts[0]);
    index.index_name = TrimName(name_parts[1]);
  } else if (!name_parts.empty()) {
    index.index_name = TrimName(name_parts[0]);
  }
  index.table_name = TrimName(groups[4]);

  for (const auto& piece : SplitKeepingWhatWasRead(std::string(groups[5]), ',')) {
    std::string column_name, collate, sort;
    if (!RE2::FullMatch(piece, ColumnPattern(), &column_name, &collate, &sort)) continue;
    IndexColumn column{TrimName(column_name), collate, Upper(sort)};
    if (!column.name.empty()) index.columns.push_back(std::move(column));
  }
  index.where = TrimSpace(groups[6]);
  return index;
}

std::string Index::Build() const {
  if (!IsValid()) return "";
  std::string sql = "CREATE ";
  if (unique) sql += "UNIQUE ";
  sql += "INDEX ";
  if (optional) sql += "IF NOT EXISTS ";
  if (!schema_name.empty()) sql += "`" + schema_name + "`.";
  sql += "`" + index_name + "` ON `" + table_name + "` (";
  bool multi = columns.size() > 1;
  if (multi) sql += "\n  ";
  // Separators depend on what has been written, not on the position, so a skipped blank name
  // leaves no stray comma.
  bool written = false;
  for (const auto& column : columns) {
    std::string name = TrimSpace(column.name);
    if (name.empty()) continue;
    if (written) sql += ",\n  ";
    // A name with a parenthesis or a space is taken for an expression and written bare: lower(a)
    // in backquotes would be read as a column of that name.
    bool expression = name.find('(') != std::string::npos || name.find(' ') != std::string::npos;
    sql += expression ? name : "`" + name + "`";
    if (!column.collate.empty()) sql += " COLLATE " + column.collate;
    if (!column.sort.empty()) sql += " " + Upper(column.sort);
    written = true;
  }
  if (multi && written) sql += "\n";
  sql += ")";
  if (!where.empty()) sql += " WHERE " + where;
  return sql;
}

std::optional<Index> FindSingleColumnUniqueIndex(const std::vector<std::string>& statements,
                                                 std::string_view column) {
  for (const auto& statement : statements) {
    // A statement that does not parse yields a default Index with unique unset, so it is passed
    // over.
    Index index = ParseIndex(statement);
    if (index.unique && index.columns.size() == 1 && EqualFold(index.columns[0].name, column)) return index;
  }
  return std::nullopt;
}

boost::json::value IndexToJson(const Index& index) {
  boost::json::array columns;
  for (const auto& column : index.columns)
    columns.push_back(boost::json::object{{"name", column.name}, {"collate", column.collate}, {"sort", column.sort}});
  return boost::json::object{{"schemaName", index.schema_name}, {"indexName", index.index_name},
                             {"tableName", index.table_name},   {"where", index.where},
                             {"columns", std::move(columns)},   {"unique", index.unique},
                             {"optional", index.optional}};
}

}  // namespace orvell::dbutils
