#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "db/builder.h"
#include "db/checkpointer.h"
#include "db/commit_group.h"
#include "db/connection.h"
#include "db/lock_retry.h"
#include "db/pool.h"

namespace orvell {

struct DatabaseOptions {
  // The concurrent read pool: connections open at most and kept while unused.
  int max_open_conns = 120;
  int max_idle_conns = 15;
  // Unused connections of both pools close after this long.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::minutes(3);
  int busy_timeout_ms = 10000;
  // WAL pages after which a background thread copies the log back into the
  // database (0: never by itself).
  int wal_autocheckpoint_pages = 1000;
  // Log size (in pages) at which that thread also makes the log start
  // afresh, holding up writers for a moment; the log file on disk grows to
  // about this size (16,000 pages of 4 KiB: 64 MiB).
  int wal_restart_pages = 16000;
  // Sees every statement of both pools (development mode).
  StatementLogger logger;
  // Pauses between lock retries; the default schedule when unset.
  LockRetryPause lock_retry_pause;
};

// One database file reached through two pools: a concurrent one for reads
// and a non-concurrent one of exactly one connection, which serialises every
// writer of the process.
class Database {
 public:
  static Result<std::unique_ptr<Database>> Open(const std::string& path, const DatabaseOptions& options);

  // Reads to the concurrent pool, everything else to the write connection.
  Builder& DB() { return dual_; }
  Builder& Concurrent() { return concurrent_; }
  Builder& Nonconcurrent() { return nonconcurrent_; }

  ~Database();

  Pool& read_pool() { return *read_pool_; }
  Pool& write_pool() { return *write_pool_; }

  // Closes both pools and stops the checkpoint thread; statements still
  // running finish first.
  void Close();

  // Interrupts every statement running right now on either pool (they fail
  // with "statement interrupted"); later statements run normally.
  void InterruptRunning() { interrupts_->fetch_add(1, std::memory_order_relaxed); }

  // Reads (SELECT, WITH) run without a context of their own are stopped
  // after `timeout` (0: never).
  void SetReadTimeout(std::chrono::nanoseconds timeout);

 private:
  Database(std::unique_ptr<Checkpointer> checkpointer, std::unique_ptr<Pool> read_pool,
           std::unique_ptr<Pool> write_pool, const LockRetryPause& pause,
           std::shared_ptr<std::atomic<uint64_t>> interrupts);

  std::shared_ptr<std::atomic<uint64_t>> interrupts_;

  // Outlives the pools, whose connections report their commits to it, and
  // stops first, as it borrows the write connection.
  std::unique_ptr<Checkpointer> checkpointer_;
  std::unique_ptr<Pool> read_pool_;
  std::unique_ptr<Pool> write_pool_;
  // Single writes outside transactions share commits through it.
  CommitGroup commit_group_;
  PoolBuilder concurrent_;
  PoolBuilder nonconcurrent_;
  DualBuilder dual_;
};

}  // namespace orvell
