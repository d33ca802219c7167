#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/error.h"

namespace orvell::dbutils {

// One column (or expression) of an index.
struct IndexColumn {
  std::string name;     // a column name or an expression
  std::string collate;  // collation as written; empty for none
  std::string sort;     // "ASC", "DESC" or empty

  bool operator==(const IndexColumn&) const = default;
};

// A parsed CREATE INDEX statement. Collections keep their indexes as
// statements; they reach the database only rebuilt from this form.
struct Index {
  std::string schema_name;
  std::string index_name;
  std::string table_name;
  std::string where;  // condition of a partial index, as written
  std::vector<IndexColumn> columns;
  bool unique = false;
  bool optional = false;  // IF NOT EXISTS

  bool IsValid() const { return !index_name.empty() && !table_name.empty() && !columns.empty(); }
  // The normalised statement; "" when the index is not valid.
  std::string Build() const;

  bool operator==(const Index&) const = default;
};

// The index of a CREATE INDEX statement; the zero Index when it does not match.
Index ParseIndex(std::string_view statement);

// The first unique single-column index on `column` (compared ignoring case).
std::optional<Index> FindSingleColumnUniqueIndex(const std::vector<std::string>& statements, std::string_view column);

// JSON form with the keys schemaName, indexName, tableName, where, columns, unique, optional.
boost::json::value IndexToJson(const Index& index);

}  // namespace orvell::dbutils
