#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "db/database.h"

namespace orvell {

// How to build a BaseApp; zero or empty values take the defaults.
struct BaseAppConfig {
  std::string data_dir;
  std::string encryption_env;
  bool is_dev = false;
  std::chrono::nanoseconds query_timeout{0};  // 30 s
  int data_max_open_conns = 0;                // 120
  int data_max_idle_conns = 0;                // 15
  int aux_max_open_conns = 0;                 // 20
  int aux_max_idle_conns = 0;                 // 3
  // The process command line (argument 0 first) that Restart runs again;
  // the launcher passes its own.
  std::vector<std::string> args;
};

// The application object. It is a light handle on shared state: transactional
// copies share everything but the builders of the database in the
// transaction.
class BaseApp : public App {
 public:
  explicit BaseApp(BaseAppConfig config);
  ~BaseApp() override;

  // DbApp
  Builder& DB() override;
  Builder& ConcurrentDB() override;
  Builder& NonconcurrentDB() override;
  Builder& AuxDB() override;
  Builder& AuxConcurrentDB() override;
  Builder& AuxNonconcurrentDB() override;
  AppHooks& Hooks() override;
  TxAppInfo* TxInfo() override { return tx_info_.get(); }
  std::chrono::nanoseconds QueryTimeout() const override;
  void InterruptQueries() override;
  std::unique_ptr<DbApp> NewTransactionalCopy(Builder& tx, std::shared_ptr<TxAppInfo> info) override;

  // SchemaApp
  Result<CollectionPtr> FindCachedCollectionByNameOrId(std::string_view name_or_id) override;

  // App
  const std::string& DataDir() const override;
  const std::string& EncryptionEnv() const override;
  bool IsDev() const override;
  bool IsBootstrapped() const override;
  Result<void> Bootstrap() override;
  Result<void> ResetBootstrapState() override;
  Result<void> Restart() override;
  std::unique_ptr<App> UnsafeWithoutHooks() override;
  settings::Settings& Settings() override;
  Result<std::unique_ptr<filesystem::System>> NewFilesystem() override;
  Result<std::unique_ptr<filesystem::System>> NewBackupsFilesystem() override;
  cron::Cron& Cron() override;
  std::shared_ptr<mail::Mailer> NewMailClient() override;
  AppStore& Store() override;
  Result<void> RunInBackground(std::function<void()> fn) override;
  logs::Logger Logger() override;
  SelectQuery LogQuery() override;
  Result<Log> FindLogById(std::string_view id) override;
  Result<std::vector<LogsStatsItem>> LogsStats(std::string_view condition, const Params& params) override;
  Result<void> DeleteOldLogs(const DateTime& before) override;
  Result<void> ReloadSettings() override;
  Result<std::vector<CollectionPtr>> FindAllCollections(const std::vector<std::string>& types) override;
  Result<CollectionPtr> FindCollectionByNameOrId(std::string_view name_or_id) override;
  Result<void> ReloadCachedCollections() override;
  std::vector<CollectionPtr> CachedCollections() const override;
  OAuth2ProviderRegistry& OAuth2Providers() override;
  void SetRuleSyntaxCheck(RuleSyntaxCheck check) override;
  Result<void> CheckRuleSyntax(const collections::Collection& collection, std::string_view rule) override;
  migrations::MigrationsList& SystemMigrations() override;
  migrations::MigrationsList& AppMigrations() override;
  Result<void> RunSystemMigrations() override;
  Result<void> RunAppMigrations() override;
  Result<void> RunAllMigrations() override;

 private:
  struct State;
  BaseApp(const BaseApp&) = default;

  // The final action of the bootstrap hook chain.
  Result<void> BootstrapNow();
  // Replaces the logger by a new stored logger and binds its terminate and
  // settings-reload handlers and its clean-up job.
  Result<void> InitLogger();
  Result<void> RunMigrations(const migrations::MigrationsList& list);
  Builder& Pick(Builder* tx_override, Builder& (Database::*pick)(), bool aux);

  std::shared_ptr<State> state_;
  // Inside a transaction: the transaction's builder for its database.
  Builder* data_tx_ = nullptr;
  Builder* aux_tx_ = nullptr;
  std::shared_ptr<TxAppInfo> tx_info_;
  // The empty hooks of a copy made by UnsafeWithoutHooks; null for the
  // application itself, whose hooks live in the shared state.
  std::shared_ptr<AppHooks> own_hooks_;
};

}  // namespace orvell
