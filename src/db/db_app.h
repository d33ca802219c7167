#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "db/builder.h"
#include "hook/app_hooks.h"

namespace orvell {

class DbApp;
class Database;

// The transaction side of a transactional application copy: the application
// it was made from and the callbacks to run once the transaction has ended.
class TxAppInfo {
 public:
  // Runs when the transaction ends; `tx_error` is null after a commit.
  using Callback = std::function<Result<void>(const Error* tx_error)>;

  TxAppInfo(DbApp* parent, bool is_for_aux_db) : parent_(parent), is_for_aux_db_(is_for_aux_db) {}

  DbApp* parent() const { return parent_; }
  bool is_for_aux_db() const { return is_for_aux_db_; }

  void OnComplete(Callback callback);
  // Runs every callback in registration order (all of them, even after a
  // failure), clears the list and returns their errors joined.
  std::optional<Error> RunCompletions(const Error* tx_error);

 private:
  DbApp* parent_;
  bool is_for_aux_db_;
  std::mutex mu_;
  std::vector<Callback> callbacks_;
};

// What the model layer needs of the application: its query builders for both
// databases, its hooks, its transaction state and its query timeout. The
// application object implements it.
class DbApp {
 public:
  virtual ~DbApp() = default;

  // data.db: reads routed to the concurrent pool, writes to the single
  // write connection (both are the transaction inside one).
  virtual Builder& DB() = 0;
  virtual Builder& ConcurrentDB() = 0;
  virtual Builder& NonconcurrentDB() = 0;
  // The same for auxiliary.db.
  virtual Builder& AuxDB() = 0;
  virtual Builder& AuxConcurrentDB() = 0;
  virtual Builder& AuxNonconcurrentDB() = 0;

  virtual AppHooks& Hooks() = 0;
  // The transaction this application copy belongs to; null outside one.
  virtual TxAppInfo* TxInfo() = 0;
  bool IsTransactional() { return TxInfo() != nullptr; }
  // The default timeout of model SELECT queries.
  virtual std::chrono::nanoseconds QueryTimeout() const = 0;
  // Interrupts the statements running right now on both databases (the
  // graceful shutdown's last resort); later statements run normally.
  virtual void InterruptQueries() {}

  // A shallow copy of this application whose builders of one database (the
  // auxiliary one when `info->is_for_aux_db()`) are `tx`, carrying `info`.
  // Everything else (hooks, the other database) is shared.
  virtual std::unique_ptr<DbApp> NewTransactionalCopy(Builder& tx, std::shared_ptr<TxAppInfo> info) = 0;
};

// A DbApp over two open databases and a set of hooks, none of them owned.
class BasicDbApp : public DbApp {
 public:
  BasicDbApp(Database& data, Database& aux, AppHooks& hooks,
             std::chrono::nanoseconds query_timeout = std::chrono::seconds(30));

  Builder& DB() override { return *db_; }
  Builder& ConcurrentDB() override { return *concurrent_; }
  Builder& NonconcurrentDB() override { return *nonconcurrent_; }
  Builder& AuxDB() override { return *aux_db_; }
  Builder& AuxConcurrentDB() override { return *aux_concurrent_; }
  Builder& AuxNonconcurrentDB() override { return *aux_nonconcurrent_; }
  AppHooks& Hooks() override { return *hooks_; }
  TxAppInfo* TxInfo() override { return tx_info_.get(); }
  std::chrono::nanoseconds QueryTimeout() const override { return query_timeout_; }
  std::unique_ptr<DbApp> NewTransactionalCopy(Builder& tx, std::shared_ptr<TxAppInfo> info) override;

 private:
  BasicDbApp(const BasicDbApp&) = default;

  Builder* db_;
  Builder* concurrent_;
  Builder* nonconcurrent_;
  Builder* aux_db_;
  Builder* aux_concurrent_;
  Builder* aux_nonconcurrent_;
  AppHooks* hooks_;
  std::chrono::nanoseconds query_timeout_;
  std::shared_ptr<TxAppInfo> tx_info_;
};

}  // namespace orvell
