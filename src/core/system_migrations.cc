#include "core/system_migrations.h"

#include "collections/fields/number_field.h"
#include "collections/fields/text_field.h"
#include "core/auth_alert_templates_migration.h"
#include "core/normalize_indexes_migration.h"
#include "core/system_collections.h"
#include "db/builder.h"
#include "db/persistence.h"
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

// The tables, then the system collections (saved through the collection
// save, which creates their record tables and indexes).
Result<void> Init(DbApp& app) {
  if (auto tables = CreateMainTables(app); !tables) return tables;
  return CreateSystemCollections(app);
}

// The collection stored under `name`, read fresh from the database.
Result<std::unique_ptr<collections::Collection>> LoadCollection(DbApp& app, std::string_view name) {
  auto collection = std::make_unique<collections::Collection>();
  auto found = ModelQuery(app, *collection)
                   .AndWhere("[[name]] = {:name}", {{"name", std::string(name)}})
                   .Limit(1)
                   .One([&](const RowView& row) { return ScanModel(*collection, row); });
  if (!found) return Fail(found.error());
  return collection;
}

// Databases of the current layout always hold both collections; upgrading
// the earlier layout is not supported.
Result<void> UpgradeEarlierLayout(DbApp& app) {
  if (HasTable(app.ConcurrentDB(), "_mfas") && HasTable(app.ConcurrentDB(), "_authOrigins")) return {};
  return Fail("upgrading a data directory of the earlier layout is not supported");
}

// Ensures the collection type index and that MFA and OTP records cannot be
// deleted through the records API.
Result<void> EnsureTypeIndexAndClearDeleteRules(DbApp& app) {
  if (auto index = Exec(app.DB(), "CREATE INDEX IF NOT EXISTS idx__collections_type ON {{_collections}} ([[type]])");
      !index)
    return index;
  for (const char* name : {"_mfas", "_otps"}) {
    auto collection = LoadCollection(app, name);
    if (!collection) return Fail(collection.error());
    if (!(*collection)->delete_rule) continue;
    (*collection)->delete_rule.reset();
    if (auto saved = SaveSystemCollection(app, std::move(*collection), false); !saved) return saved;
  }
  return {};
}

// Adds the hidden "sentTo" field to "_otps" when it is missing.
Result<void> AddOtpSentTo(DbApp& app) {
  auto otps = LoadCollection(app, "_otps");
  if (!otps) return Fail(otps.error());
  if ((*otps)->fields.GetByName("sentTo") != nullptr) return {};
  auto field = std::make_unique<collections::TextField>();
  field->set_name("sentTo");
  field->set_system(true);
  field->set_hidden(true);
  (*otps)->fields.Add(std::move(field));
  return SaveSystemCollection(app, std::move(*otps));
}

// Adds the hidden "attempts" field to "_otps" when it is missing: the count
// of wrong codes tried against the OTP, kept with it so that the limit holds
// whatever the client's address or the rate-limit settings.
Result<void> AddOtpAttempts(DbApp& app) {
  auto otps = LoadCollection(app, "_otps");
  if (!otps) return Fail(otps.error());
  if ((*otps)->fields.GetByName("attempts") != nullptr) return {};
  auto field = std::make_unique<collections::NumberField>();
  field->set_name("attempts");
  field->set_system(true);
  field->set_hidden(true);
  field->only_int = true;
  (*otps)->fields.Add(std::move(field));
  return SaveSystemCollection(app, std::move(*otps));
}

Result<void> NoChange(DbApp&) { return {}; }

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
  list.Add(migrations::Migration{Init, DropMainTables, "1640988000_init", nullptr});
  list.Add(migrations::Migration{UpgradeEarlierLayout, nullptr, "1717233556_v0.23_migrate", nullptr});
  list.Add(migrations::Migration{EnsureTypeIndexAndClearDeleteRules, nullptr, "1717233557_v0.23_migrate2", nullptr});
  // The system collections and their system fields are created with their
  // fixed ids already, so the id normalisation has nothing to do.
  list.Add(migrations::Migration{NoChange, nullptr, "1717233558_v0.23_migrate3", nullptr});
  list.Add(migrations::Migration{AddOtpSentTo, nullptr, "1717233559_v0.23_migrate4", nullptr});
  list.Add(migrations::Migration{UpdateDefaultAuthAlertTemplates, RevertDefaultAuthAlertTemplates,
                                 "1763020353_update_default_auth_alert_templates", nullptr});
  list.Add(migrations::Migration{NormalizeIndexes, nullptr, "1778828400_normalize_indexes", nullptr});
  list.Add(migrations::Migration{AddOtpAttempts, nullptr, "1798800000_otp_attempts", nullptr});
}

}  // namespace orvell
