/*
 * Compiles one SQL statement without running it and reports whether it only reads and which
 * columns it returns. While SQLite compiles the text, an authorizer callback records its findings
 * in a Seen on the caller's stack, and InspectStatement combines them with what the compiled
 * statement says about itself. Transaction control, ATTACH, DETACH and a second statement are
 * refused.
 */
#include "db/statement_info.h"

#include <sqlite3.h>

namespace orvell {
namespace {

// What the authorizer saw while the statement was compiled.
struct Seen {
  bool sets_pragma = false;
  // Points to a string literal, so nobody has to free it; null means nothing was refused.
  const char* refused = nullptr;
};

// SQLite calls this during sqlite3_prepare_v2. A denial makes the compilation fail, and `refused`
// keeps the reason for the caller.
int Authorize(void* data, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* seen = static_cast<Seen*>(data);
  switch (action) {
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      seen->refused = "transaction control statements are not allowed";
      return SQLITE_DENY;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      seen->refused = "ATTACH and DETACH are not allowed";
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      // A pragma with an argument may set something ("user_version = 3");
      // the table-valued reading forms ("table_info(x)") are sent the same
      // way, which only costs them the write connection.
      if (arg2 != nullptr) seen->sets_pragma = true;
      (void)arg1;
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

bool IsBlank(const char* tail) {
  // Only white space, ";" and comments may follow the statement.
  std::string_view rest(tail);
  // Each pass removes at least one character or returns, so the loop ends. For "; -- x\nSELECT 2"
  // it strips the semicolon, the blank and the comment, then stops at the S.
  while (!rest.empty()) {
    if (rest.find_first_of(" \t\r\n\f\v;") == 0) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("--")) {
      auto end = rest.find('\n');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    } else if (rest.starts_with("/*")) {
      auto end = rest.find("*/", 2);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    } else {
      return false;
    }
  }
  return true;
}

StatementColumn DescribeColumn(sqlite3* db, sqlite3_stmt* stmt, int column) {
  StatementColumn described;
  if (const char* name = sqlite3_column_name(stmt, column)) described.name = name;
  if (const char* type = sqlite3_column_decltype(stmt, column)) described.type = type;
  const char* schema = sqlite3_column_database_name(stmt, column);
  const char* table = sqlite3_column_table_name(stmt, column);
  const char* origin = sqlite3_column_origin_name(stmt, column);
  // Computed columns such as "1 + 1" have no table or origin, so `nullable` keeps its default for
  // them.
  if (table != nullptr && origin != nullptr) {
    int not_null = 0;
    if (sqlite3_table_column_metadata(db, schema, table, origin, nullptr, nullptr, &not_null, nullptr, nullptr) ==
        SQLITE_OK) {
      described.nullable = not_null == 0;
    }
  }
  return described;
}

}  // namespace

Result<StatementInfo> InspectStatement(Connection& connection, std::string_view sql) {
  // SQLite stops reading at a zero byte, so whatever follows it would go unchecked.
  if (sql.find('\0') != std::string_view::npos) return Fail("the statement holds a zero byte");
  sqlite3* db = connection.handle();
  Seen seen;
  sqlite3_set_authorizer(db, Authorize, &seen);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // `tail` points into this copy, which must therefore live until IsBlank has read it.
  std::string text(sql);
  int code = sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt, &tail);
  // The connection goes back to its pool: leave no authorizer behind.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  // Frees the statement on every return below; finalizing null does nothing.
  struct Finalizer {
    sqlite3_stmt* stmt;
    ~Finalizer() { sqlite3_finalize(stmt); }
  } finalizer{stmt};

  // Comes before the check of `code`, so that a denial gives its own reason instead of SQLite's
  // general message.
  if (seen.refused != nullptr) return Fail(seen.refused);
  if (code != SQLITE_OK) return Fail(sqlite3_errmsg(db));
  // Text made up of blanks or comments compiles without an error but yields no statement.
  if (stmt == nullptr) return Fail("empty query");
  if (tail != nullptr && !IsBlank(tail)) return Fail("only a single SQL statement is allowed");

  StatementInfo info;
  info.read_only = sqlite3_stmt_readonly(stmt) != 0 && !seen.sets_pragma;
  int count = sqlite3_column_count(stmt);
  info.columns.reserve(static_cast<size_t>(count));
  for (int column = 0; column < count; ++column) info.columns.push_back(DescribeColumn(db, stmt, column));
  return info;
}

}  // namespace orvell
