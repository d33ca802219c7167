/*
 * Assembles one database from a write pool, a read pool, an optional checkpoint thread and a
 * shared interrupt counter. Open builds the parts in dependency order and returns at the first
 * error, when the local owners release what already exists. The constructor then takes ownership
 * and layers the query builders over the pools. Teardown has to stop the checkpoint thread while
 * the write pool still exists.
 */
#include "db/database.h"

#include "db/shared_map_vfs.h"

namespace orvell {

Result<std::unique_ptr<Database>> Database::Open(const std::string& path, const DatabaseOptions& options) {
  ConnectionOptions connection{.busy_timeout_ms = options.busy_timeout_ms,
                               .wal_autocheckpoint_pages = options.wal_autocheckpoint_pages,
                               .logger = options.logger};
  // One memory map of the file for all the connections, not one each.
  if (connection.mmap_bytes > 0) {
    auto vfs = SharedMapVfs::Create();
    if (!vfs) return Fail(vfs.error());
    connection.vfs = std::move(*vfs);
  }
  // Both pools copy `connection`, so they share this counter and one increment reaches readers and
  // the writer alike.
  auto interrupts = std::make_shared<std::atomic<uint64_t>>(0);
  connection.interrupts = interrupts;
  std::unique_ptr<Checkpointer> checkpointer;
  if (options.wal_autocheckpoint_pages > 0) {
    checkpointer = std::make_unique<Checkpointer>(options.wal_autocheckpoint_pages, options.wal_restart_pages);
    // The raw pointer stays valid when the owning pointer is moved into the Database, since the
    // object itself does not move.
    connection.on_wal_commit = [target = checkpointer.get()](int wal_pages) { target->OnCommit(wal_pages); };
  }
  PoolOptions read{.max_open = options.max_open_conns,
                   .max_idle = options.max_idle_conns,
                   .idle_timeout = options.idle_timeout,
                   .connection = connection};
  PoolOptions write{.max_open = 1, .max_idle = 1, .idle_timeout = options.idle_timeout, .connection = connection};
  // The write pool opens first: its connection switches the file to WAL.
  auto write_pool = Pool::Open(path, write);
  if (!write_pool) return Fail(write_pool.error());
  auto read_pool = Pool::Open(path, read);
  if (!read_pool) return Fail(read_pool.error());
  if (checkpointer) {
    // The thread gets the Pool object, not its owner, so moving `write_pool` below leaves that
    // reference intact.
    if (auto started = checkpointer->Start(path, **write_pool); !started) return Fail(started.error());
  }
  return std::unique_ptr<Database>(new Database(std::move(checkpointer), std::move(*read_pool),
                                                std::move(*write_pool), options.lock_retry_pause,
                                                std::move(interrupts)));
}

// Members initialise in declaration order: the pools must precede the commit group and builders,
// which bind to them by reference.
Database::Database(std::unique_ptr<Checkpointer> checkpointer, std::unique_ptr<Pool> read_pool,
                   std::unique_ptr<Pool> write_pool, const LockRetryPause& pause,
                   std::shared_ptr<std::atomic<uint64_t>> interrupts)
    : interrupts_(std::move(interrupts)),
      checkpointer_(std::move(checkpointer)),
      read_pool_(std::move(read_pool)),
      write_pool_(std::move(write_pool)),
      commit_group_(*write_pool_),
      concurrent_(*read_pool_),
      nonconcurrent_(*write_pool_, &commit_group_),
      dual_(concurrent_, nonconcurrent_) {
  concurrent_.SetLockRetryPause(pause);
  nonconcurrent_.SetLockRetryPause(pause);
  dual_.SetLockRetryPause(pause);
}

Database::~Database() {
  // Its thread may be waiting for the write connection.
  if (checkpointer_) checkpointer_->Stop();
}

void Database::SetReadTimeout(std::chrono::nanoseconds timeout) {
  concurrent_.SetReadTimeout(timeout);
  nonconcurrent_.SetReadTimeout(timeout);
  dual_.SetReadTimeout(timeout);
}

// The destructor calls Stop again after this, so Stop must tolerate a second call.
void Database::Close() {
  read_pool_->Close();
  write_pool_->Close();
  if (checkpointer_) checkpointer_->Stop();
}

}  // namespace orvell
