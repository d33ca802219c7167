/*
 * Implements the application object, whose root instance and copies work on one shared State
 * holding configuration, databases, hooks, settings, caches and loggers. The constructor wires
 * cron jobs, system handlers and the change watcher; Bootstrap then opens both databases, starts
 * the stored logger, runs the system migrations and loads the collection cache and settings, in
 * that order. Database access goes through Pick, which chooses a transaction's builder, an open
 * database or a builder that fails. ResetBootstrapState closes the databases again, and the root's
 * destructor stops background work before the logger that this work writes to.
 */
#include "core/base_app.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/process_image.h"
#include "core/app_storage.h"
#include "core/collection_handlers.h"
#include "core/mail_client.h"
#include "core/notify_watcher.h"
#include "core/settings_handlers.h"
#include "core/statement_printer.h"
#include "core/storage_cleanup.h"
#include "core/system_migrations.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "hook/app_hooks.h"
#include "logs/app_logger.h"
#include "logs/log_queries.h"
#include "logs/text_handler.h"
#include "migrations/migrations_runner.h"
#include "tools/fire_and_forget.h"
#include "tools/wait_group.h"

namespace orvell {
namespace {

// A folder inside the data directory that BootstrapNow empties out and removes as its last step,
// so nothing stored there survives the next start.
constexpr std::string_view kTempToDelete = ".kl_temp_to_delete";

// Prepares the name parameter for the LOWER([[name]]) comparison in FindCollectionByNameOrId. Each
// byte is converted on its own, so "Users" becomes "users".
std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::tolower has undefined behaviour for negative
  // values, which a plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lower(a) == Lower(b), without building either.
bool EqualFold(std::string_view a, std::string_view b) {
  // Taking the bytes as unsigned char keeps std::tolower defined for non-ASCII names. Texts of
  // different length are unequal.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The builder of a database that is not open: every statement fails cleanly
// instead of reaching a closed connection.
class ClosedBuilder final : public Builder {
 public:
  // Ignores the statement and its arguments, so callers see an ordinary error Result and need no
  // null check on the builder they got.
  Result<int64_t> Run(Route, std::string_view, const Params&, const Context&, const RowCallback*, bool) override {
    return Fail("the application database is not open (the app is not bootstrapped)");
  }
};

}  // namespace

// Held by shared_ptr from the root application and its copies, while callbacks stored inside it
// hold only weak pointers. A strong pointer in a cron job or hook handler would make State own
// itself and never be freed. Members are destroyed in reverse order of declaration, so their order
// matters.
struct BaseApp::State {
  // Must stay the first member: the constructor moves the configuration in here and then builds
  // settings from config.encryption_env, and members are initialised in declaration order.
  BaseAppConfig config;
  AppHooks hooks;
  settings::Settings settings;
  AppStore store;
  // The fire-and-forget tasks still running (mails); the root application
  // waits for them before it goes.
  WaitGroup background;
  cron::Cron cron;
  // Both are null until BootstrapNow has opened the two files, and null again after
  // ResetBootstrapState. Code that uses them directly has to test them first.
  std::unique_ptr<Database> data;
  std::unique_ptr<Database> aux;
  // Lives here because Pick hands out a reference to it, which must stay valid after the call.
  ClosedBuilder closed;

  // Guards the collections vector. Lookups share the lock; ReloadCachedCollections takes it
  // exclusively just to swap in a finished list.
  mutable std::shared_mutex collections_mu;
  std::vector<CollectionPtr> collections;

  // May be empty, in which case CheckRuleSyntax accepts every rule.
  RuleSyntaxCheck rule_syntax_check;
  OAuth2ProviderRegistry oauth2_providers;

  // Filled by the constructor, while the application list below starts empty and is filled through
  // AppMigrations().
  migrations::MigrationsList system_migrations;
  migrations::MigrationsList app_migrations;

  // The stored logger from bootstrap on (replaced at each bootstrap) and
  // the standard-error logger used before. Declared after the databases so
  // that it goes first.
  mutable std::mutex logger_mu;
  // Null before the first bootstrap and after the root's destructor has taken it; CurrentLogger
  // then falls back to default_logger. Read or replace it only under logger_mu.
  std::shared_ptr<logs::AppLogger> app_logger;

  // Follows the settings and collection changes of other processes on the
  // same data directory.
  std::shared_ptr<NotifyWatcher> notify;
  logs::Logger default_logger{std::make_shared<logs::TextHandler>()};

  // Background deletion of the storage files of deleted models; the root
  // application waits for it before it goes.
  std::shared_ptr<StorageCleanup> storage_cleanup;

  // Returns the logger by value, so the mutex is released before the caller writes anything and a
  // later bootstrap can swap app_logger without invalidating what was returned.
  logs::Logger CurrentLogger() {
    std::lock_guard lock(logger_mu);
    return app_logger ? app_logger->logger() : default_logger;
  }

  explicit State(BaseAppConfig c) : config(std::move(c)), settings(config.encryption_env) {}
};

// Builds the root application without opening any database; that is left to Bootstrap. Zero or
// negative limits are replaced by defaults first, since the configuration is moved into State
// right after: a data_max_open_conns of 0 or -1 becomes 120, while 5 stays 5.
BaseApp::BaseApp(BaseAppConfig config) {
  if (config.query_timeout.count() <= 0) config.query_timeout = std::chrono::seconds(30);
  if (config.data_max_open_conns <= 0) config.data_max_open_conns = 120;
  if (config.data_max_idle_conns <= 0) config.data_max_idle_conns = 15;
  if (config.aux_max_open_conns <= 0) config.aux_max_open_conns = 20;
  if (config.aux_max_idle_conns <= 0) config.aux_max_idle_conns = 3;
  state_ = std::make_shared<State>(std::move(config));
  // The settings validate cron expressions through this callback: no value means the expression
  // parses, otherwise the parser's message is returned.
  state_->settings.SetCronCheck([](std::string_view expression) -> std::optional<std::string> {
    auto schedule = cron::Schedule::Parse(expression);
    if (schedule) return std::nullopt;
    return schedule.error().message();
  });
  // Daily maintenance of both databases; failures only matter for the next run.
  (void)state_->cron.Add("__klDBOptimize__", "0 0 * * *", [state = std::weak_ptr<State>(state_)] {
    // The job is stored inside State, so it holds a weak pointer and locks it for the run. It does
    // nothing while either database is closed, for example between a reset and the next bootstrap.
    auto shared = state.lock();
    if (!shared || !shared->data || !shared->aux) return;
    (void)shared->data->Nonconcurrent().NewQuery("PRAGMA wal_checkpoint(TRUNCATE)").Execute();
    (void)shared->aux->Nonconcurrent().NewQuery("PRAGMA wal_checkpoint(TRUNCATE)").Execute();
    (void)shared->data->Nonconcurrent().NewQuery("PRAGMA optimize").Execute();
  });
  state_->storage_cleanup = std::make_shared<StorageCleanup>(
      FilesDeleteMaxWorkers(std::getenv("KL_FILES_DELETE_MAX_WORKERS")),
      [state = std::weak_ptr<State>(state_)]() -> logs::Logger {
        // Deletions may log after State has gone, so a fresh standard-error logger stands in when
        // the weak pointer no longer locks.
        if (auto shared = state.lock()) return shared->CurrentLogger();
        return logs::Logger(std::make_shared<logs::TextHandler>());
      });
  // Each deletion takes the storage as the settings are at delete time.
  BindStorageCleanup(state_->hooks, state_->storage_cleanup, [state = std::weak_ptr<State>(state_)] {
    StorageCleanup::OpenStorage open;
    if (auto shared = state.lock()) {
      std::string dir = (std::filesystem::path(shared->config.data_dir) / kLocalStorageDirName).string();
      // The folder and S3 settings are captured by value, so the returned function can run later
      // without State and is unaffected by settings changes made in between.
      open = [dir, s3 = shared->settings.Get().s3] { return OpenAppStorage(dir, s3); };
    } else {
      open = [] { return Result<std::unique_ptr<filesystem::System>>(Fail("the application is gone")); };
    }
    return open;
  });
  BindSettingsSystemHandlers(state_->hooks);
  BindCollectionSystemHandlers(state_->hooks);
  RegisterSystemMigrations(state_->system_migrations);
  // The root application outlives its watcher: its destructor closes it.
  state_->notify = NewNotifyWatcher(NotifyTarget{
      .data_dir = [this] { return DataDir(); },
      .is_bootstrapped = [this] { return IsBootstrapped(); },
      .reload =
          [this](std::string_view what) {
            // Anything other than "settings" reloads the collection cache. A failed reload is only
            // logged as a warning, because no caller is waiting for a result.
            if (what == "settings") {
              if (auto reloaded = ReloadSettings(); !reloaded) {
                Logger().Warn("Failed to reload app settings after notify", {{"error", reloaded.error()}});
              }
            } else if (auto reloaded = ReloadCachedCollections(); !reloaded) {
              Logger().Warn("Failed to reload cached collections after notify", {{"error", reloaded.error()}});
            }
          },
      .warn = [this](std::string_view message, const Error& error) { Logger().Warn(message, {{"error", error}}); },
  });
  BindNotifyWatcher(state_->hooks, state_->notify);
}

// A copy has tx_info_ or own_hooks_ set and returns at once, so ending a transaction does not shut
// down the shared services. For the root the order is fixed: background tasks, file deletions,
// watcher, and the logger last, since the earlier ones may still write to it.
BaseApp::~BaseApp() {
  // The root application stops its logger while it can still store the
  // last entries; transactional and hook-free copies share it and leave it
  // running.
  if (tx_info_ || own_hooks_ || !state_) return;
  // Background tasks use the application: they end first.
  state_->background.Wait();
  // Running file deletions end first: they still log through the logger.
  if (state_->storage_cleanup) state_->storage_cleanup->Shutdown();
  // The watcher's callbacks hold a raw pointer to this object, so it has to be closed before the
  // destructor finishes.
  if (state_->notify) CloseNotifyWatcher(*state_->notify);
  std::shared_ptr<logs::AppLogger> logger;
  {
    // The logger is moved out under the lock but closed after it is released. Other threads then
    // get default_logger from CurrentLogger at once, and closing cannot deadlock on this
    // non-recursive mutex.
    std::lock_guard lock(state_->logger_mu);
    logger = std::move(state_->app_logger);
  }
  if (logger) logger->Close();
}

// Chooses the builder for all six database accessors. A transaction's builder wins whichever pool
// was asked for, so reads inside the transaction see its own writes. Otherwise the member function
// `pick` is called on the database named by `aux`, or the closed builder is returned. In a copy
// made for a data.db transaction, DB() gives that transaction, while AuxDB() still uses the
// auxiliary.db pools unless aux_tx_ is set too.
Builder& BaseApp::Pick(Builder* tx_override, Builder& (Database::*pick)(), bool aux) {
  if (tx_override) return *tx_override;
  Database* database = aux ? state_->aux.get() : state_->data.get();
  return database ? (database->*pick)() : state_->closed;
}

Builder& BaseApp::DB() { return Pick(data_tx_, &Database::DB, false); }
Builder& BaseApp::ConcurrentDB() { return Pick(data_tx_, &Database::Concurrent, false); }
Builder& BaseApp::NonconcurrentDB() { return Pick(data_tx_, &Database::Nonconcurrent, false); }
Builder& BaseApp::AuxDB() { return Pick(aux_tx_, &Database::DB, true); }
Builder& BaseApp::AuxConcurrentDB() { return Pick(aux_tx_, &Database::Concurrent, true); }
Builder& BaseApp::AuxNonconcurrentDB() { return Pick(aux_tx_, &Database::Nonconcurrent, true); }
// A copy from UnsafeWithoutHooks answers with its own empty hooks; all others share the hooks in
// State.
AppHooks& BaseApp::Hooks() { return own_hooks_ ? *own_hooks_ : state_->hooks; }

std::unique_ptr<App> BaseApp::UnsafeWithoutHooks() {
  std::unique_ptr<BaseApp> copy(new BaseApp(*this));
  copy->own_hooks_ = std::make_shared<AppHooks>();
  return copy;
}
std::chrono::nanoseconds BaseApp::QueryTimeout() const { return state_->config.query_timeout; }

// The databases belong to the shared State, so a call through a copy acts on the same two
// databases as a call on the root. A closed database is skipped.
void BaseApp::InterruptQueries() {
  if (state_->data) state_->data->InterruptRunning();
  if (state_->aux) state_->aux->InterruptRunning();
}

// Sets the builder of just one database, as `info` tells. The copy keeps a plain pointer to `tx`,
// so the builder must outlive it.
std::unique_ptr<DbApp> BaseApp::NewTransactionalCopy(Builder& tx, std::shared_ptr<TxAppInfo> info) {
  std::unique_ptr<BaseApp> copy(new BaseApp(*this));
  if (info->is_for_aux_db()) copy->aux_tx_ = &tx;
  else copy->data_tx_ = &tx;
  // Moved last because `info` is read just above. A set tx_info_ also tells the destructor that
  // this is a copy.
  copy->tx_info_ = std::move(info);
  return copy;
}

const std::string& BaseApp::DataDir() const { return state_->config.data_dir; }
const std::string& BaseApp::EncryptionEnv() const { return state_->config.encryption_env; }
bool BaseApp::IsDev() const { return state_->config.is_dev; }
// Turns true as soon as both databases are assigned in BootstrapNow, so it already holds while the
// system migrations run and before collections and settings are loaded.
bool BaseApp::IsBootstrapped() const { return state_->data != nullptr && state_->aux != nullptr; }
settings::Settings& BaseApp::Settings() { return state_->settings; }
cron::Cron& BaseApp::Cron() { return state_->cron; }

std::shared_ptr<mail::Mailer> BaseApp::NewMailClient() { return NewAppMailClient(*this); }

AppStore& BaseApp::Store() { return state_->store; }

// Counts the task in State's wait group, on which the root's destructor waits. An error Result
// means that `fn` was never started; what goes wrong inside `fn` is not reported to the caller.
Result<void> BaseApp::RunInBackground(std::function<void()> fn) {
  auto state = state_;
  // Counted before the task starts; otherwise a destructor running at that moment could find the
  // group at zero and not wait for it.
  state->background.Add(1);
  try {
    FireAndForget(
        [state, fn = std::move(fn)] {
          // Lowers the count on leaving the task, even when `fn` throws. As a local it is
          // destroyed before the captured State pointer, so the group still exists at that point.
          struct Done {
            WaitGroup& group;
            ~Done() { group.Done(); }
          } done{state->background};
          fn();
        },
        nullptr, [weak = std::weak_ptr<State>(state_)](std::string_view line) {
          if (auto shared = weak.lock()) shared->CurrentLogger().Error(std::string(line));
        });
  } catch (const std::exception& e) {
    // No task could be started (for example, no thread was left).
    state->background.Done();
    // The guard inside the task never ran in this case, so the count was lowered by hand above;
    // without that the root's destructor would wait forever.
    return Fail(std::string("failed to start a background task: ") + e.what());
  }
  return {};
}

OAuth2ProviderRegistry& BaseApp::OAuth2Providers() { return state_->oauth2_providers; }

void BaseApp::SetRuleSyntaxCheck(RuleSyntaxCheck check) { state_->rule_syntax_check = std::move(check); }

Result<void> BaseApp::CheckRuleSyntax(const collections::Collection& collection, std::string_view rule) {
  if (!state_->rule_syntax_check) return {};
  return state_->rule_syntax_check(*this, collection, rule);
}

migrations::MigrationsList& BaseApp::SystemMigrations() { return state_->system_migrations; }
migrations::MigrationsList& BaseApp::AppMigrations() { return state_->app_migrations; }

// BootstrapNow is passed to the trigger as the final action, so handlers of OnBootstrap can act
// before and after the real work.
Result<void> BaseApp::Bootstrap() {
  BootstrapEvent event;
  event.app = this;
  return Hooks().OnBootstrap().Trigger(event, {[this](BootstrapEvent&) { return BootstrapNow(); }});
}

// Starts with a reset, so it can be called again on a running application. The steps depend on
// each other: the logger and migrations need open databases, and the collections and settings are
// read only after the migrations have brought the tables up to date.
Result<void> BaseApp::BootstrapNow() {
  if (auto reset = ResetBootstrapState(); !reset) return reset;
  const auto& config = state_->config;
  std::error_code ec;
  // An existing directory is not an error here; `ec` is set only when the directory cannot be
  // created.
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("failed to create the data directory " + config.data_dir));

  DatabaseOptions data_options;
  data_options.max_open_conns = config.data_max_open_conns;
  data_options.max_idle_conns = config.data_max_idle_conns;
  // Development mode prints every statement of data.db; otherwise the pools
  // carry no printer at all.
  if (config.is_dev) data_options.logger = NewDevStatementPrinter();
  auto data = Database::Open((std::filesystem::path(config.data_dir) / "data.db").string(), data_options);
  if (!data) return Fail(data.error());
  DatabaseOptions aux_options;
  aux_options.max_open_conns = config.aux_max_open_conns;
  aux_options.max_idle_conns = config.aux_max_idle_conns;
  // Request logs stream into auxiliary.db: checkpointing less often copies
  // each much-rewritten index page back once instead of many times. Its
  // writer is mostly the log flush, which nobody waits for, so the log
  // starts afresh at every checkpoint.
  aux_options.wal_autocheckpoint_pages = 10000;
  aux_options.wal_restart_pages = 10000;
  auto aux = Database::Open((std::filesystem::path(config.data_dir) / "auxiliary.db").string(), aux_options);
  if (!aux) {
    (*data)->Close();
    return Fail(aux.error());
  }
  // Assigned only after both files have opened. If auxiliary.db fails, data.db is closed again and
  // State still holds two null pointers, so IsBootstrapped stays false.
  state_->data = std::move(*data);
  state_->aux = std::move(*aux);
  // Every read without a deadline of its own gets the query timeout.
  state_->data->SetReadTimeout(config.query_timeout);
  state_->aux->SetReadTimeout(config.query_timeout);
  // Started before the migrations so that anything logged from here on goes to the stored logger.
  if (auto logger = InitLogger(); !logger) return logger;

  if (auto migrated = RunSystemMigrations(); !migrated) return migrated;
  if (auto loaded = ReloadCachedCollections(); !loaded) return loaded;
  if (auto reloaded = ReloadSettings(); !reloaded) return reloaded;
  // With `ec` passed, a failed removal does not throw, and its result is ignored: leftovers do not
  // stop the start.
  std::filesystem::remove_all(std::filesystem::path(config.data_dir) / kTempToDelete, ec);
  return {};
}

// Runs at each bootstrap: starts a new stored logger, swaps it in, closes the old one, and binds
// the handlers and cron job that serve it. Any failure here, including that of adding the job,
// makes the bootstrap fail.
Result<void> BaseApp::InitLogger() {
  logs::AppLoggerEnv env;
  env.app = this;
  env.settings = &state_->settings;
  env.is_dev = IsDev();
  env.is_bootstrapped = [weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    return state && state->data && state->aux;
  };
  auto started = logs::AppLogger::Start(std::move(env));
  if (!started) return Fail(started.error());
  std::shared_ptr<logs::AppLogger> previous;
  {
    // Only the exchange happens under the lock; the previous logger is closed afterwards, so
    // CurrentLogger never waits for that.
    std::lock_guard lock(state_->logger_mu);
    previous = std::exchange(state_->app_logger, std::shared_ptr<logs::AppLogger>(std::move(*started)));
  }
  if (previous) previous->Close();

  // Looks the logger up at call time instead of capturing it, so the handlers and the job below
  // act on the newest one after another bootstrap. The weak pointer avoids a cycle, as hooks and
  // cron are part of State.
  auto current = [weak = std::weak_ptr<State>(state_)]() -> std::shared_ptr<logs::AppLogger> {
    auto state = weak.lock();
    if (!state) return nullptr;
    std::lock_guard lock(state->logger_mu);
    return state->app_logger;
  };
  // Pending entries are stored while the databases are still open.
  state_->hooks.OnTerminate().Bind(Handler<TerminateEvent>{[current](TerminateEvent& event) -> Result<void> {
                                                             // Shut down before event.Next(), since the rest of
                                                             // the chain ends in an action such as the one in
                                                             // Restart, which closes the databases.
                                                             if (auto logger = current()) logger->Shutdown();
                                                             return event.Next();
                                                           },
                                                           "__klAppLoggerOnTerminate__", -999});
  state_->hooks.OnSettingsReload().Bind(Handler<SettingsReloadEvent>{
      [current](SettingsReloadEvent& event) -> Result<void> {
        // The rest of the chain runs first because its final action loads the new values; applying
        // earlier would use the old settings. If loading fails, the logger keeps what it had.
        if (auto next = event.Next(); !next) return next;
        if (auto logger = current(); logger && event.app) logger->ApplySettings(*event.app);
        return {};
      },
      "__klAppLoggerOnSettingsReload__", -999});
  // Runs at minute 0 of hours 0, 6, 12 and 18.
  return state_->cron.Add("__klLogsCleanup__", "0 */6 * * *", [current] {
    if (auto logger = current()) logger->DeleteExpired();
  });
}

logs::Logger BaseApp::Logger() { return state_->CurrentLogger(); }

// The folder and S3 block are read on each call, so a settings change affects the next storage
// opened, not those already handed out. Backups have an S3 block of their own.
Result<std::unique_ptr<filesystem::System>> BaseApp::NewFilesystem() {
  return OpenAppStorage((std::filesystem::path(DataDir()) / kLocalStorageDirName).string(), Settings().Get().s3);
}

Result<std::unique_ptr<filesystem::System>> BaseApp::NewBackupsFilesystem() {
  return OpenAppStorage((std::filesystem::path(DataDir()) / kLocalBackupsDirName).string(),
                        Settings().Get().backups.s3);
}

// The log methods pass on to free functions of the same names. The orvell:: prefix is needed
// because inside the class the bare name finds the member instead.
SelectQuery BaseApp::LogQuery() { return orvell::LogQuery(*this); }
Result<Log> BaseApp::FindLogById(std::string_view id) { return orvell::FindLogById(*this, id); }
Result<std::vector<LogsStatsItem>> BaseApp::LogsStats(std::string_view condition, const Params& params) {
  return orvell::LogsStats(*this, condition, params);
}
Result<void> BaseApp::DeleteOldLogs(const DateTime& before) { return orvell::DeleteOldLogs(*this, before); }

// Cron stops first because its jobs use the databases. Null databases are skipped, so repeated
// calls do no harm, and afterwards Pick returns the closed builder. The collection cache, settings
// and logger are left as they are.
Result<void> BaseApp::ResetBootstrapState() {
  state_->cron.Stop();
  if (state_->data) state_->data->Close();
  if (state_->aux) state_->aux->Close();
  state_->data.reset();
  state_->aux.reset();
  return {};
}

// The executable path is looked up before anything is shut down, so a failure there leaves the
// application running untouched. The databases are closed before the process is replaced.
Result<void> BaseApp::Restart() {
  auto executable = ExecutablePath();
  if (!executable) return Fail("cannot find executable path");
  TerminateEvent event;
  event.app = this;
  event.is_restart = true;
  return Hooks().OnTerminate().Trigger(event, {[this, &executable](TerminateEvent&) -> Result<void> {
    if (auto reset = ResetBootstrapState(); !reset) return reset;
    Error failure = ReplaceProcessImage(*executable, state_->config.args);
    // Still here: the process keeps running, so it needs its databases back.
    if (auto booted = Bootstrap(); !booted) {
      Logger().Error("Failed to rebootstrap the application after failed app.Restart()", {{"error", booted.error()}});
    }
    // Returned even when bootstrapping again succeeded: the caller asked for a restart, and none
    // took place.
    return Fail(failure);
  }});
}

// Refills the live settings from the row "settings" in _params. When there is no such row, as on a
// first start, the current values are saved as a new record instead and Load is not called here.
// Other query errors are returned.
Result<void> BaseApp::ReloadSettings() {
  auto& live = state_->settings;
  std::optional<std::string> stored;
  auto found = ConcurrentDB()
                   .Select({"[[value]]"})
                   .From("_params")
                   .AndWhere("[[id]] = {:id}", {{"id", DbValue(std::string("settings"))}})
                   .Limit(1)
                   .WithDefaultTimeout(QueryTimeout())
                   .One([&](const RowView& row) {
                     // A NULL value becomes an empty string, so `stored` is set whenever a row was
                     // found and can be dereferenced below.
                     stored = row.IsNull(0) ? std::string() : std::string(row.Text(0));
                     return Result<void>();
                   });
  if (!found) {
    if (!IsNoRows(found.error())) return Fail(found.error());
    live.MarkAsNew();
    return Save(*this, live);
  }
  SettingsReloadEvent event;
  event.app = this;
  // Loading is the final action of the event, so handlers that call Next() first, like the
  // logger's, see the new values.
  return Hooks().OnSettingsReload().Trigger(event, {[&](SettingsReloadEvent&) { return live.Load(*stored); }});
}

// Reads from the database, not the cache, in rowid order. Empty and repeated types are dropped,
// and if none remain there is no filter: both {} and {""} return all collections. One row that
// cannot be read fails the whole call.
Result<std::vector<CollectionPtr>> BaseApp::FindAllCollections(const std::vector<std::string>& types) {
  auto query = ModelQuery(*this, collections::Collection());
  std::vector<std::string> wanted;
  for (const auto& type : types)
    if (!type.empty() && std::find(wanted.begin(), wanted.end(), type) == wanted.end()) wanted.push_back(type);
  if (!wanted.empty()) {
    std::string in;
    Params params;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      // Each type gets its own parameter: for {"auth", "", "auth", "base"} the list is auth and
      // base, and the condition becomes [[type]] IN ({:t0}, {:t1}).
      std::string name = "t" + std::to_string(i);
      in += (i ? ", {:" : "{:") + name + "}";
      params.push_back({name, DbValue(wanted[i])});
    }
    query.AndWhere("[[type]] IN (" + in + ")", std::move(params));
  }
  std::vector<CollectionPtr> found;
  auto scanned = query.OrderBy("rowid ASC").Each([&](const RowView& row) -> Result<void> {
    auto collection = std::make_shared<collections::Collection>();
    if (auto read = ScanModel(*collection, row); !read) return read;
    found.push_back(std::move(collection));
    return {};
  });
  if (!scanned) return Fail(scanned.error());
  return found;
}

// Always queries the database. For "Users" it matches an id of exactly "Users" or a name that
// lowercases to "users". When nothing matches, the query's error is returned rather than a null
// pointer.
Result<CollectionPtr> BaseApp::FindCollectionByNameOrId(std::string_view name_or_id) {
  CollectionPtr found;
  auto scanned = ModelQuery(*this, collections::Collection())
                     .AndWhere("[[id]] = {:id} OR LOWER([[name]]) = {:name}",
                               {{"id", DbValue(std::string(name_or_id))}, {"name", DbValue(Lower(name_or_id))}})
                     .Limit(1)
                     .One([&](const RowView& row) -> Result<void> {
                       auto collection = std::make_shared<collections::Collection>();
                       if (auto read = ScanModel(*collection, row); !read) return read;
                       found = std::move(collection);
                       return {};
                     });
  if (!scanned) return Fail(scanned.error());
  return found;
}

// The list is read before the lock is taken, so lookups are not held up by the query, and a failed
// read leaves the old cache in place.
Result<void> BaseApp::ReloadCachedCollections() {
  auto all = FindAllCollections({});
  if (!all) return Fail(all.error());
  std::unique_lock lock(state_->collections_mu);
  state_->collections = std::move(*all);
  return {};
}

// Returns a copy of the list. Its shared pointers keep the collections alive even if a reload
// replaces the cache meanwhile.
std::vector<CollectionPtr> BaseApp::CachedCollections() const {
  std::shared_lock lock(state_->collections_mu);
  return state_->collections;
}

Result<CollectionPtr> BaseApp::FindCachedCollectionByNameOrId(std::string_view name_or_id) {
  {
    // Searched in place: every record request looks its collection up here.
    std::shared_lock lock(state_->collections_mu);
    // A filled cache is the final word: a miss gives "no rows" without asking the database. Only
    // an empty cache, as before the first load, falls through to the query below, which runs after
    // the lock is released.
    if (!state_->collections.empty()) {
      for (const auto& collection : state_->collections) {
        if (collection->id() == name_or_id || EqualFold(collection->name, name_or_id)) return collection;
      }
      return Fail(NoRowsError());
    }
  }
  return FindCollectionByNameOrId(name_or_id);
}

// Applies the list through a runner bound to this application; what Up() returns on success is
// dropped, and only its error is passed on.
Result<void> BaseApp::RunMigrations(const migrations::MigrationsList& list) {
  migrations::MigrationsRunner runner(*this, list);
  auto applied = runner.Up();
  if (!applied) return Fail(applied.error());
  return {};
}

Result<void> BaseApp::RunSystemMigrations() { return RunMigrations(state_->system_migrations); }
Result<void> BaseApp::RunAppMigrations() { return RunMigrations(state_->app_migrations); }

// Copies both lists into one, system migrations first, so that a single runner handles them
// together and the stored lists stay unchanged.
Result<void> BaseApp::RunAllMigrations() {
  migrations::MigrationsList all;
  all.Copy(state_->system_migrations);
  all.Copy(state_->app_migrations);
  return RunMigrations(all);
}

}  // namespace orvell
