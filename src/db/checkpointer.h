#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "db/connection.h"
#include "db/pool.h"

namespace orvell {

// Copies the write-ahead log back into the database file on a thread and
// connection of its own each time `threshold_pages` more pages were logged.
// Left to SQLite, the commit that crosses the threshold runs the checkpoint
// itself, with its syncs, while every queued writer waits behind it.
//
// Those copies run while writers go on appending. SQLite starts the log
// afresh only when a write begins with the log fully copied, which hardly
// ever happens while commits keep coming; so once the log holds
// `restart_pages`, the pages appended during a copy are copied again while
// the write connection is held, which lets the next write start the log
// afresh. That copy holds up every writer for its syncs, hence it comes
// rarely, and the database file is synced just before it.
class Checkpointer {
 public:
  Checkpointer(int threshold_pages, int restart_pages)
      : threshold_pages_(threshold_pages), restart_pages_(std::max(restart_pages, threshold_pages)) {}
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Opens the checkpoint connection to `path` (already in WAL mode) and
  // starts the thread; `writer` is the pool of the database's only writer.
  Result<void> Start(const std::string& path, Pool& writer);

  // Told after every commit how many pages the log holds; cheap until the
  // threshold, and wakes the thread at most once per checkpoint after it.
  void OnCommit(int wal_pages);

  // Runs one checkpoint on the calling thread, as the thread does when woken.
  void CheckpointNow();

  // Finishes a running checkpoint, stops the thread and closes the
  // connection.
  void Stop();

 private:
  void Run();
  // Writes the database file's cached pages through to the disk.
  void SyncDatabaseFile();

  static constexpr int kCatchUpRounds = 4;
  static constexpr int kShortCopyPages = 32;

  const int threshold_pages_;
  const int restart_pages_;
  // The log's size when the last checkpoint ran.
  std::atomic<int> checkpointed_pages_{0};
  std::unique_ptr<Connection> connection_;
  Pool* writer_ = nullptr;
  std::atomic<bool> pending_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvell
