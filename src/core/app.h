#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cron/cron.h"
#include "collections/collection.h"
#include "collections/schema_app.h"
#include "db/builder.h"
#include "db/params.h"
#include "logs/log_model.h"
#include "logs/logger.h"
#include "core/oauth2_providers.h"
#include "migrations/migrations_list.h"
#include "settings/settings.h"
#include "tools/store.h"

namespace orvell {

namespace filesystem {
class System;
}  // namespace filesystem
namespace mail {
class Mailer;
}  // namespace mail

using CollectionPtr = std::shared_ptr<const collections::Collection>;
// The application's key/value store of short-lived shared state.
using AppStore = Store<std::string, std::any>;

// The application: its data directory, both databases, settings, collections
// and hooks. Every part of the system reaches the others through it. A
// transactional copy (inside RunInTransaction) is an App too.
class App : public collections::SchemaApp {
 public:
  // Lifecycle and environment.
  virtual const std::string& DataDir() const = 0;
  virtual const std::string& EncryptionEnv() const = 0;
  virtual bool IsDev() const = 0;
  virtual bool IsBootstrapped() const = 0;
  virtual Result<void> Bootstrap() = 0;
  virtual Result<void> ResetBootstrapState() = 0;
  // Terminates the application (OnTerminate with IsRestart) and replaces the
  // process with the same executable, arguments and environment. Returns
  // only on failure, after bootstrapping again.
  virtual Result<void> Restart() = 0;
  // A copy that shares everything (databases, settings, caches) but has hook
  // objects of its own, all empty: saves through it run no handlers at all,
  // not even the system ones. Meant for tools that know what they skip.
  virtual std::unique_ptr<App> UnsafeWithoutHooks() = 0;

  // Storage facades, created for each use and closed by the caller: record
  // files in "storage" and backup archives in "backups" inside the data
  // directory (S3 storage when the settings enable it).
  virtual Result<std::unique_ptr<filesystem::System>> NewFilesystem() = 0;
  virtual Result<std::unique_ptr<filesystem::System>> NewBackupsFilesystem() = 0;

  // A new mail client for one use: SMTP with the settings of this moment
  // when they enable it, else the local sendmail program. Its sends pass
  // through OnMailerSend.
  virtual std::shared_ptr<mail::Mailer> NewMailClient() = 0;

  // Shared in-memory state of the running application (request throttle
  // markers and the like); empty at start, never stored.
  virtual AppStore& Store() = 0;

  // Runs `fn` on a task of its own beside the caller (fire and forget). The
  // application waits for such tasks before it goes, so `fn` may use it;
  // a task must end in bounded time.
  virtual Result<void> RunInBackground(std::function<void()> fn) = 0;

  // The application logger: the stored, batched logger from bootstrap on,
  // a plain standard-error logger before.
  virtual logs::Logger Logger() = 0;

  // Stored logs (auxiliary.db).
  virtual SelectQuery LogQuery() = 0;
  virtual Result<Log> FindLogById(std::string_view id) = 0;
  // Entries per hour, optionally limited by `condition` (builder notation).
  virtual Result<std::vector<LogsStatsItem>> LogsStats(std::string_view condition, const Params& params) = 0;
  virtual Result<void> DeleteOldLogs(const DateTime& before) = 0;

  // The scheduler of the application's jobs; it starts when the server starts.
  virtual cron::Cron& Cron() = 0;

  // The live settings (refilled, never replaced) and their reload from storage.
  virtual settings::Settings& Settings() = 0;
  virtual Result<void> ReloadSettings() = 0;

  // Collections and their cache.
  virtual Result<std::vector<CollectionPtr>> FindAllCollections(const std::vector<std::string>& types = {}) = 0;
  virtual Result<CollectionPtr> FindCollectionByNameOrId(std::string_view name_or_id) = 0;
  virtual Result<void> ReloadCachedCollections() = 0;
  // The cached list (empty before the first load).
  virtual std::vector<CollectionPtr> CachedCollections() const = 0;

  // The OAuth2 providers auth collections can use.
  virtual OAuth2ProviderRegistry& OAuth2Providers() = 0;

  // Rule syntax: whether `rule` builds as a filter over `collection`. The
  // record layer, which owns rule resolution, installs the check; until then
  // every rule passes.
  using RuleSyntaxCheck = std::function<Result<void>(App& app, const collections::Collection& collection,
                                                     std::string_view rule)>;
  virtual void SetRuleSyntaxCheck(RuleSyntaxCheck check) = 0;
  virtual Result<void> CheckRuleSyntax(const collections::Collection& collection, std::string_view rule) = 0;

  // Migrations.
  virtual migrations::MigrationsList& SystemMigrations() = 0;
  virtual migrations::MigrationsList& AppMigrations() = 0;
  virtual Result<void> RunSystemMigrations() = 0;
  virtual Result<void> RunAppMigrations() = 0;
  virtual Result<void> RunAllMigrations() = 0;
};

}  // namespace orvell
