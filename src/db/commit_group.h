#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/params.h"
#include "tools/context.h"

namespace orvell {

class Connection;
class Pool;

// Lets single write statements of different threads share one transaction.
// Every commit costs the write connection a round of log writes, and a busy
// server sends it a stream of one-row inserts and updates. A caller queues its
// statement; the first in the queue takes the write connection and runs what
// has queued meanwhile in one transaction, then commits once for all. Each
// caller still gets its own statement's result, and only after the commit, so
// a returned success is as durable as an autocommit statement's.
//
// A statement that fails leaves the others alone (SQLite undoes only the
// failing statement). When the failure, or the commit, ends the whole
// transaction, every statement of the group runs again on its own.
class CommitGroup {
 public:
  // `pool` is the write pool (one connection); groups hold at most `max_size`
  // statements.
  explicit CommitGroup(Pool& pool, size_t max_size = 32) : pool_(pool), max_size_(max_size) {}

  // Runs `sql` with `params` as Connection::Run does without a row callback;
  // returns the number of rows changed.
  Result<int64_t> Run(std::string_view sql, const Params& params, const Context& context);

  // Whether `sql` may share a transaction: a single INSERT, UPDATE, DELETE or
  // REPLACE statement. Anything else (transaction control, schema changes,
  // pragmas, VACUUM, several statements) runs on its own.
  static bool Accepts(std::string_view sql);

  // Callers whose statements wait to be taken into a group right now.
  size_t queued_count();

 private:
  struct Entry;
  static void RunGroup(Connection& connection, const std::vector<Entry*>& group);
  // Makes the first queued caller the next leader, if there is one.
  void PassLeadLocked();

  Pool& pool_;
  const size_t max_size_;
  std::mutex mu_;
  std::deque<Entry*> queue_;
  // Some queued caller is the next to take the connection.
  bool led_ = false;
};

}  // namespace orvell
