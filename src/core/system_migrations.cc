#include "core/system_migrations.h"

#include "db/builder.h"
#include "db/db_app.h"
#include "db/table_ops.h"

namespace orvell {
namespace {

// The default of text primary keys: "r" and 14 hex digits of 7 random bytes.
constexpr const char* kIdDefault = "('r'||lower(hex(randomblob(7))))";
// The current UTC time with milliseconds and "Z".
constexpr const char* kNowDefault = "(strftime('%Y-%m-%d %H:%M:%fZ'))";

Result<void> Exec(Builder& db, const std::string& sql) {
  auto done = db.NewQuery(sql).Execute();
  if (!done) return Fail(done.error());
  return {};
}

Result<void> Wrapped(Result<void> result, const std::string& context) {
  if (!result) return Fail(result.error().Wrap(context));
  return {};
}

// Runs each statement on its own, stopping at the first failure.
Result<void> ExecAll(Builder& db, std::initializer_list<std::string> statements) {
  for (const auto& sql : statements) {
    if (auto done = Exec(db, sql); !done) return done;
  }
  return {};
}

Result<void> CreateLogsTable(DbApp& app) {
  return ExecAll(app.AuxDB(),
                 {std::string("CREATE TABLE IF NOT EXISTS {{_logs}} (") + "[[id]] TEXT PRIMARY KEY DEFAULT " +
                      kIdDefault + " NOT NULL, " + "[[level]] INTEGER DEFAULT 0 NOT NULL, " +
                      "[[message]] TEXT DEFAULT '' NOT NULL, " + "[[data]] JSON DEFAULT '{}' NOT NULL, " +
                      "[[created]] TEXT DEFAULT " + kNowDefault + " NOT NULL)",
                  "CREATE INDEX IF NOT EXISTS idx_logs_level ON {{_logs}} ([[level]])",
                  "CREATE INDEX IF NOT EXISTS idx_logs_message ON {{_logs}} ([[message]])",
                  "CREATE INDEX IF NOT EXISTS idx_logs_created_hour ON {{_logs}} "
                  "(strftime('%Y-%m-%d %H:00:00', [[created]]))"});
}

Result<void> CreateMainTables(DbApp& app) {
  if (auto params = Exec(app.DB(), std::string("CREATE TABLE {{_params}} (") + "[[id]] TEXT PRIMARY KEY DEFAULT " +
                                       kIdDefault + " NOT NULL, " + "[[value]] JSON DEFAULT NULL, " +
                                       "[[created]] TEXT DEFAULT " + kNowDefault + " NOT NULL, " +
                                       "[[updated]] TEXT DEFAULT " + kNowDefault + " NOT NULL)");
      !params)
    return Wrapped(params, "_params exec error");
  return Wrapped(ExecAll(app.DB(), {std::string("CREATE TABLE {{_collections}} (") + "[[id]] TEXT PRIMARY KEY DEFAULT " +
                                    kIdDefault + " NOT NULL, " + "[[system]] BOOLEAN DEFAULT FALSE NOT NULL, " +
                                    "[[type]] TEXT DEFAULT 'base' NOT NULL, " + "[[name]] TEXT UNIQUE NOT NULL, " +
                                    "[[fields]] JSON DEFAULT '[]' NOT NULL, " +
                                    "[[indexes]] JSON DEFAULT '[]' NOT NULL, " + "[[listRule]] TEXT DEFAULT NULL, " +
                                    "[[viewRule]] TEXT DEFAULT NULL, " + "[[createRule]] TEXT DEFAULT NULL, " +
                                    "[[updateRule]] TEXT DEFAULT NULL, " + "[[deleteRule]] TEXT DEFAULT NULL, " +
                                    "[[options]] JSON DEFAULT '{}' NOT NULL, " + "[[created]] TEXT DEFAULT " +
                                    kNowDefault + " NOT NULL, " + "[[updated]] TEXT DEFAULT " + kNowDefault +
                                    " NOT NULL)",
                                    "CREATE INDEX IF NOT EXISTS idx__collections_type ON {{_collections}} ([[type]])"}),
                 "_collections exec error");
}

Result<void> DropMainTables(DbApp& app) {
  for (const char* table : {"users", "_superusers", "_mfas", "_otps", "_externalAuths", "_authOrigins", "_params",
                            "_collections"}) {
    if (auto dropped = Exec(app.DB(), std::string("DROP TABLE IF EXISTS {{") + table + "}}"); !dropped)
      return dropped;
  }
  return {};
}

}  // namespace

void RegisterSystemMigrations(migrations::MigrationsList& list) {
  list.Add(migrations::Migration{
      CreateLogsTable,
      [](DbApp& app) { return Exec(app.AuxDB(), "DROP TABLE IF EXISTS {{_logs}}"); },
      "1640988000_aux_init",
      // Applied again whenever the auxiliary database lost its logs table.
      [](DbApp& app, migrations::MigrationsRunner&, std::string_view) -> Result<bool> {
        return !HasTable(app.AuxDB(), "_logs");
      }});
  list.Add(migrations::Migration{CreateMainTables, DropMainTables, "1640988000_init", nullptr});
}

}  // namespace orvell
