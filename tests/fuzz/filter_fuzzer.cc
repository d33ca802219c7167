// libFuzzer target for the filter language: arbitrary filter texts are
// parsed and built with a resolver over the fixed columns of one table. A
// refused filter must come with an error message; an accepted one must give
// a condition that SQLite prepares against that table, with every
// placeholder of the condition bound.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/notation.h"
#include "filter/expr_builder.h"
#include "filter/simple_resolver.h"

namespace {

struct Harness {
  Harness() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    const char* schema =
        "CREATE TABLE posts (id TEXT PRIMARY KEY, title TEXT, count INTEGER, created TEXT, data TEXT, "
        "lat REAL, lon REAL)";
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  sqlite3* db = nullptr;
  orvell::RegexCache patterns;
  orvell::filter::ExprBuilder exprs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  std::string_view filter(reinterpret_cast<const char*>(data), size);
  orvell::filter::SimpleFieldResolver resolver(
      {"id", "title", "count", "created", "data", "lat", "lon", "^data(\\.\\w+)+$"}, harness.patterns);
  auto condition = harness.exprs.BuildExpr(filter, resolver);
  if (!condition) {
    if (condition.error().message().empty()) std::abort();
    return 0;
  }

  std::string sql = "SELECT id FROM posts WHERE " + condition->sql;
  auto expanded = orvell::ExpandNotation(sql);
  for (const auto& name : expanded.params) {
    bool bound = false;
    for (const auto& param : condition->params) bound = bound || param.name == name;
    if (!bound) {
      std::fprintf(stderr, "unbound placeholder %s in: %s\n", name.c_str(), sql.c_str());
      std::abort();
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(harness.db, expanded.sql.c_str(), static_cast<int>(expanded.sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK || stmt == nullptr || (tail != nullptr && *tail != '\0')) {
    std::fprintf(stderr, "condition does not prepare (%s):\n%s\n", sqlite3_errmsg(harness.db), expanded.sql.c_str());
    std::abort();
  }
  sqlite3_finalize(stmt);
  return 0;
}
