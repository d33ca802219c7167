#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/builder.h"

namespace orvell {

// One row of the table_info pragma.
struct TableInfoRow {
  int pk = 0;                                // "pk"
  int index = 0;                             // "cid"
  std::string name;                          // "name"
  std::string type;                          // "type"
  bool not_null = false;                     // "notnull"
  std::optional<std::string> default_value;  // "dflt_value"
};

// Table operations; reads take the concurrent builder, changes the
// non-concurrent one.

// The column names of `table` (none when it does not exist).
Result<std::vector<std::string>> TableColumns(Builder& concurrent, std::string_view table);
// The columns of `table`; fails when it has none.
Result<std::vector<TableInfoRow>> TableInfo(Builder& concurrent, std::string_view table);
// Index name to CREATE INDEX statement, for the indexes of `table`.
Result<std::map<std::string, std::string>> TableIndexes(Builder& concurrent, std::string_view table);
// Whether a table or view of that name exists (letter case ignored); a
// failing query counts as no.
bool HasTable(Builder& concurrent, std::string_view table);
Result<void> DeleteTable(Builder& nonconcurrent, std::string_view table);
Result<void> Vacuum(Builder& nonconcurrent);

}  // namespace orvell
