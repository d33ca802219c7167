#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "db/function_ref.h"
#include "db/params.h"
#include "db/row_view.h"
#include "tools/context.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvell {

class SharedMapVfs;

// SQLite's process-wide settings. They take effect only before SQLite
// initialises, so everything that may initialise it calls this first.
void ConfigureSqliteOnce();

// Receives every statement a connection runs, with its duration (the
// development-mode statement printer).
using StatementLogger = std::function<void(std::chrono::nanoseconds elapsed, std::string_view sql, const Params& params)>;

struct ConnectionOptions {
  // Milliseconds SQLite itself waits on a locked database before failing.
  int busy_timeout_ms = 10000;
  // Prepared statements kept per connection, keyed by their text.
  size_t statement_cache_size = 256;
  // WAL pages written before a commit copies them back into the database.
  int wal_autocheckpoint_pages = 1000;
  // When set, told the WAL's page count after every commit instead: the
  // commit then never checkpoints, and the callee decides when and where.
  std::function<void(int wal_pages)> on_wal_commit;
  // Bytes of the database file read through a memory map, shared by every
  // connection of the process, instead of copied into each connection's page
  // cache (0: none).
  int64_t mmap_bytes = int64_t{256} << 20;
  // Page cache an idle connection keeps: beyond it, the clean pages it holds
  // (mostly pages it wrote) are freed when it goes back to its pool, so that
  // a busy writer does not keep the whole page cache allowance (0: keep all).
  int64_t idle_cache_bytes = int64_t{2} << 20;
  StatementLogger logger;
  // The file layer that shares one memory map per database file among the
  // connections (null: SQLite's default, a map per connection).
  std::shared_ptr<SharedMapVfs> vfs;
  // Shared by the connections of one database: bumping it interrupts every
  // statement running on them at that moment (statements begun afterwards
  // run normally).
  std::shared_ptr<const std::atomic<uint64_t>> interrupts;
};

using RowCallback = FunctionRef<Result<void>(const RowView&)>;

// One SQLite connection with the product's pragmas applied, and a cache of its
// prepared statements. Used by one thread at a time (the pools see to that).
class Connection {
 public:
  // Opens (creating when missing) the database file at `path` and applies the
  // busy timeout, WAL journal, journal size limit, synchronous NORMAL, foreign
  // keys, in-memory temporary store, a 32000 KiB page cache and the memory map.
  static Result<std::unique_ptr<Connection>> Open(const std::string& path, const ConnectionOptions& options);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `sql` (builder notation allowed) with `params` bound, calling
  // `on_row` for each result row; returns the number of rows changed. A text
  // of several statements runs them in order. Runs under `context`: a
  // cancelled or expired token interrupts the statement. With
  // `first_row_only` the statement stops after its first row.
  Result<int64_t> Run(std::string_view sql, const Params& params, const Context& context,
                      const RowCallback* on_row, bool first_row_only = false);

  sqlite3* handle() { return db_; }

  // Frees the page cache beyond `idle_cache_bytes`; for a connection that is
  // about to wait unused, outside any transaction.
  void TrimIdleCache();

 private:
  struct Cached;
  struct TransparentHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  Connection(sqlite3* db, ConnectionOptions options);
  static int OnWalCommit(void* self, sqlite3* db, const char* name, int wal_pages);
  Result<int64_t> RunOne(sqlite3_stmt* stmt, const std::vector<std::string>& names, const Params& params,
                         const Context& context, const RowCallback* on_row, bool first_row_only);
  Result<int64_t> RunScript(std::string_view sql, const Params& params, const Context& context,
                            const RowCallback* on_row, bool first_row_only);
  Error LastError(int code, const Context& context) const;
  static int OnProgress(void* self);

  sqlite3* db_;
  ConnectionOptions options_;
  std::unordered_map<std::string, std::unique_ptr<Cached>, TransparentHash, std::equal_to<>> cache_;
  const Context* running_context_ = nullptr;
  // The value of the shared interrupt counter when the running statement began.
  uint64_t running_epoch_ = 0;
};

}  // namespace orvell
