#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace orvell {

// A result column of a prepared statement: its name, the declared type of the
// table column it comes from (empty for expressions) and whether it may hold
// NULL (true unless it is a NOT NULL table column).
struct StatementColumn {
  std::string name;
  std::string type;
  bool nullable = true;
};

// What SQLite itself tells of one statement once it is prepared.
struct StatementInfo {
  // True when running it changes neither the database nor the connection:
  // SQLite finds no write in it and it sets no PRAGMA value.
  bool read_only = false;
  std::vector<StatementColumn> columns;
};

// Prepares `sql` (one statement of plain SQLite SQL) on `connection` without
// running it. Fails for anything but exactly one statement, and for
// transaction control (BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE), ATTACH
// and DETACH, which would leave their state on a connection that other work
// reuses.
Result<StatementInfo> InspectStatement(Connection& connection, std::string_view sql);

}  // namespace orvell
