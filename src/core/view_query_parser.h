#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell {

// One name of a SELECT statement: a result column or a table. `original` is
// the expression or table name as written, `alias` the name it goes by; both
// without quoting characters.
struct ViewIdentifier {
  std::string original;
  std::string alias;

  bool operator==(const ViewIdentifier&) const = default;
};

// The names a view query reads and returns.
struct ParsedViewQuery {
  // The select list, in order.
  std::vector<ViewIdentifier> columns;
  // The FROM list followed by the joined tables, in order.
  std::vector<ViewIdentifier> tables;
};

// The query trimmed of white space and of ";" at both ends; fails with
// "multiple statements are not supported" when ";" (outside quotes and
// parentheses) still separates two statements.
Result<std::string> NormalizeViewSelectQuery(std::string_view query);

// A light parse of a SELECT statement that finds its result columns and the
// tables it reads. It does not validate SQL: SQLite does that when the view
// is created. Comments, join conditions and everything after WHERE, GROUP BY,
// HAVING, ORDER, LIMIT or WITH are ignored.
Result<ParsedViewQuery> ParseViewQuery(std::string_view query);

// The comma-separated identifiers of a select or from list ("a", "t.a",
// "a b", "a AS b").
Result<std::vector<ViewIdentifier>> ExtractViewIdentifiers(std::string_view text);

}  // namespace orvell
