#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "db/pool.h"

struct sqlite3;

namespace orvell {

// Copies the write-ahead log back into the database file on a thread and
// connection of its own once the log holds `threshold_pages` pages. Left to
// SQLite, the commit that crosses the threshold runs the checkpoint itself,
// with its syncs, while every queued writer waits behind it.
//
// The bulk of the log is copied while writers go on appending. SQLite starts
// the log afresh only when a write begins with the log fully copied, which
// never happens while commits keep coming, so the few pages appended
// meanwhile are then copied while the write connection is held.
class Checkpointer {
 public:
  explicit Checkpointer(int threshold_pages) : threshold_pages_(threshold_pages) {}
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Opens the checkpoint connection to `path` (already in WAL mode) and
  // starts the thread; `writer` is the pool of the database's only writer.
  Result<void> Start(const std::string& path, Pool& writer);

  // Told after every commit how many pages the log holds; cheap below the
  // threshold, and wakes the thread at most once per checkpoint above it.
  void OnCommit(int wal_pages);

  // Finishes a running checkpoint, stops the thread and closes the
  // connection.
  void Stop();

 private:
  void Run();
  void Checkpoint();

  const int threshold_pages_;
  sqlite3* db_ = nullptr;
  Pool* writer_ = nullptr;
  std::atomic<bool> pending_{false};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvell
