#include "db/checkpointer.h"

#include <sqlite3.h>

namespace orvell {

Checkpointer::~Checkpointer() { Stop(); }

Result<void> Checkpointer::Start(const std::string& path, Pool& writer) {
  writer_ = &writer;
  // This connection never commits, so it needs no checkpoints or map of its
  // own; opening it reads the file, which opens the log a checkpoint needs.
  auto connection = Connection::Open(path, {.wal_autocheckpoint_pages = 0, .mmap_bytes = 0});
  if (!connection) return Fail(connection.error().Wrap("open checkpoint connection"));
  connection_ = std::move(*connection);
  thread_ = std::thread([this] { Run(); });
  return {};
}

void Checkpointer::OnCommit(int wal_pages) {
  int checkpointed = checkpointed_pages_.load(std::memory_order_relaxed);
  // A smaller log was started afresh since.
  if (wal_pages < checkpointed) checkpointed = 0;
  if (wal_pages - checkpointed < threshold_pages_ || pending_.exchange(true, std::memory_order_acq_rel)) return;
  std::lock_guard lock(mu_);
  wake_.notify_one();
}

void Checkpointer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  connection_.reset();
}

void Checkpointer::Run() {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || pending_.load(std::memory_order_acquire); });
    if (stopping_) return;
    lock.unlock();
    // Cleared before the run: a commit during it asks for one more.
    pending_.store(false, std::memory_order_release);
    CheckpointNow();
    lock.lock();
  }
}

void Checkpointer::SyncDatabaseFile() {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection_->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return;
  }
  file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
}

void Checkpointer::CheckpointNow() {
  // Passive, like SQLite's own automatic checkpoint: it copies what no
  // reader still needs and never blocks readers or the writer. A busy or
  // failed run is simply retried after a later commit.
  auto copy = [this](int& log_pages) {
    int rc = sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, nullptr);
    checkpointed_pages_.store(log_pages, std::memory_order_relaxed);
    return rc == SQLITE_OK;
  };
  int log_pages = 0;
  if (!copy(log_pages) || log_pages < restart_pages_) return;
  // Copies what was appended meanwhile until that is little, so that the
  // copy under the write connection, which holds up every writer, is short.
  for (int round = 0; round < kCatchUpRounds; ++round) {
    int before = log_pages;
    if (!copy(log_pages)) return;
    if (log_pages - before <= kShortCopyPages) break;
  }
  // A copy syncs the database file only when it reaches the end of the log,
  // which only the copy under the write connection does: that sync would
  // write out every page the copies above left in the system's cache.
  // Written out now, it finds little left.
  SyncDatabaseFile();
  if (!copy(log_pages)) return;
  auto lease = writer_->AcquireFirst();
  if (!lease) return;
  copy(log_pages);
}

}  // namespace orvell
