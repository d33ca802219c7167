#include "core/single_statement.h"

#include <sqlite3.h>

namespace orvell {
namespace {

// Only white space and further ";" may follow the end of the statement.
bool IsBlank(std::string_view rest) { return rest.find_first_not_of(" \t\r\n\f\v;") == std::string_view::npos; }

}  // namespace

Result<void> CheckSingleStatement(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return Fail("the statement holds a zero byte");
  for (std::size_t at = 0; at < sql.size(); ++at) {
    if (sql[at] != ';') continue;
    // A ";" ends a statement when the text up to it is complete SQL (not
    // inside a literal, quoted name or comment).
    std::string prefix(sql.substr(0, at + 1));
    if (!sqlite3_complete(prefix.c_str())) continue;
    if (!IsBlank(sql.substr(at + 1)))
      return Fail("only a single SQL statement is allowed, found more after \";\"");
    return {};
  }
  return {};
}

Result<void> ExecSingleStatement(Builder& db, const std::string& sql) {
  if (auto single = CheckSingleStatement(sql); !single) return single;
  auto done = db.NewQuery(sql).Execute();
  if (!done) return Fail(done.error());
  return {};
}

}  // namespace orvell
