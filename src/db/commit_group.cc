#include "db/commit_group.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <vector>

#include "db/context_wait.h"
#include "db/pool.h"
#include "db/sql_text.h"

namespace orvell {
namespace {

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `text` starts with the upper-case `word` (any letter case) as a
// whole word.
bool StartsWithWord(std::string_view text, std::string_view word) {
  return StartsWithFold(text, word) && (text.size() == word.size() || !IsWordChar(text[word.size()]));
}

bool Exec(Connection& connection, const char* sql) {
  return sqlite3_exec(connection.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

struct CommitGroup::Entry {
  Entry(std::string_view sql, const Params& params, const Context& context)
      : sql(sql), params(&params), context(&context) {}

  std::string_view sql;
  const Params* params;
  const Context* context;
  Result<int64_t> result = 0;
  // The result is in (set by a leader, under mu_).
  bool done = false;
  // This caller takes the connection for the next group (under mu_).
  bool lead = false;
  // A leader has taken the statement into its group (under mu_).
  bool taken = false;
  std::condition_variable wake;

  void RunOn(Connection& connection) { result = connection.Run(sql, *params, *context, nullptr); }
};

bool CommitGroup::Accepts(std::string_view sql) {
  while (!sql.empty() && IsAsciiSpace(sql.front())) sql.remove_prefix(1);
  while (!sql.empty() && (IsAsciiSpace(sql.back()) || sql.back() == ';')) sql.remove_suffix(1);
  // A semicolon elsewhere may end one statement and start another (or sit in
  // a literal): such texts are not worth telling apart here.
  if (sql.find(';') != std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 4> kWrites = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
  return std::any_of(kWrites.begin(), kWrites.end(), [&](std::string_view word) { return StartsWithWord(sql, word); });
}

Result<int64_t> CommitGroup::Run(std::string_view sql, const Params& params, const Context& context) {
  Entry self(sql, params, context);
  std::unique_lock lock(mu_);
  queue_.push_back(&self);
  if (!led_) {
    led_ = true;
    self.lead = true;
  }
  while (!self.done && !self.lead) {
    if (self.taken) {
      // A leader runs this statement now and reports back.
      self.wake.wait(lock);
      continue;
    }
    if (auto reason = context.Err(); !reason.empty()) {
      std::erase(queue_, &self);
      return Fail(std::string(reason));
    }
    WaitUnderContext(self.wake, lock, context);
  }
  if (self.done) return std::move(self.result);

  // This caller leads: it stands first in the queue. What queues while it
  // waits for the connection joins its group.
  lock.unlock();
  auto lease = pool_.Acquire(context);
  lock.lock();
  if (!lease) {
    std::erase(queue_, &self);
    PassLeadLocked();
    return Fail(lease.error());
  }
  size_t size = std::min(queue_.size(), max_size_);
  std::vector<Entry*> group(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(size));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(size));
  for (Entry* entry : group) entry->taken = true;
  // The next leader waits for the connection while this group runs.
  PassLeadLocked();
  lock.unlock();

  RunGroup(**lease, group);
  lease = Pool::Lease();  // back to the pool before the callers wake

  lock.lock();
  for (Entry* entry : group) {
    if (entry == &self) continue;
    entry->done = true;
    entry->wake.notify_one();  // under mu_: the entry cannot go away before
  }
  return std::move(self.result);
}

size_t CommitGroup::queued_count() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void CommitGroup::PassLeadLocked() {
  led_ = !queue_.empty();
  if (led_) {
    queue_.front()->lead = true;
    queue_.front()->wake.notify_one();
  }
}

void CommitGroup::RunGroup(Connection& connection, const std::vector<Entry*>& group) {
  if (group.size() > 1 && Exec(connection, "BEGIN IMMEDIATE")) {
    bool intact = true;
    for (Entry* entry : group) {
      entry->RunOn(connection);
      // Most failures undo only their own statement; some (an interrupt, a
      // full disk, a ROLLBACK conflict clause) end the whole transaction.
      if (!entry->result && sqlite3_get_autocommit(connection.handle()) != 0) {
        intact = false;
        break;
      }
    }
    if (intact && Exec(connection, "COMMIT")) return;
    // A failed commit (a deferred foreign key, say) leaves the transaction
    // open.
    if (sqlite3_get_autocommit(connection.handle()) == 0) Exec(connection, "ROLLBACK");
  }
  for (Entry* entry : group) entry->RunOn(connection);
}

}  // namespace orvell
