/*
 * These tests check that writes from several threads can share one transaction while each caller
 * still gets its own result. A call to CommitGroup::Run joins a queue; the caller in the lead
 * waits for the pool's write connection, and the statements queued by then run together. The tests
 * hold that connection themselves to decide who is in a group, and watch queued_count and
 * waiting_count to know when the threads are in place. A commit hook counts the transactions,
 * which shows whether the writes were grouped or run one by one.
 */
#include "db/commit_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

// The first word decides, in any case and after leading space, and it must match whole, so
// "INSERTED" is refused. A trailing semicolon is fine but a second statement is not. Statements
// such as COMMIT or VACUUM cannot share a transaction: one would end it early, and SQLite refuses
// the other inside one.
TEST(CommitGroupAccepts, OnlySingleWriteStatements) {
  struct Case {
    const char* sql;
    bool accepted;
  };
  const Case cases[] = {
      {"INSERT INTO t (a) VALUES (1)", true},
      {"  \n insert into t (a) values (1);  ", true},
      {"UPDATE t SET a = 2", true},
      {"DELETE FROM t", true},
      {"REPLACE INTO t (a) VALUES (1)", true},
      {"SELECT * FROM t", false},
      {"BEGIN", false},
      {"COMMIT", false},
      {"PRAGMA wal_checkpoint(TRUNCATE)", false},
      {"VACUUM", false},
      {"CREATE TABLE u (a)", false},
      {"INSERTED", false},
      {"INSERT INTO t (a) VALUES (1); DROP TABLE t", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CommitGroup::Accepts(c.sql), c.accepted) << c.sql;
}

// A write pool whose commits are counted, and a group over it.
class CommitGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionOptions connection;
    // The hook runs on whichever thread commits, hence the atomic counter.
    connection.on_wal_commit = [this](int) { ++commits_; };
    auto pool = Pool::Open((dir_ / "data.db").string(), {.connection = connection});
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = std::move(*pool);
    group_ = std::make_unique<CommitGroup>(*pool_);
    Exec("CREATE TABLE parents (id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT UNIQUE,"
         " parent INTEGER REFERENCES parents (id) DEFERRABLE INITIALLY DEFERRED)");
    Exec("INSERT INTO parents (id) VALUES (1)");
    // The tables and the seed row were committed through the same hook, so the count starts again
    // from here.
    commits_ = 0;
  }

  // This goes straight to the pool and not through the group, so it commits by itself and adds to
  // the count. It must not be called while the test holds the connection, as it would wait for it.
  void Exec(const char* sql) {
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    auto done = (*lease)->Run(sql, {}, {}, nullptr);
    ASSERT_TRUE(done) << done.error().message();
  }

  // Runs `statements` from one thread each, all queued behind a held write
  // connection, so that they form one group when it comes back.
  std::vector<Result<int64_t>> RunTogether(const std::vector<std::string>& statements,
                                           const std::vector<Context>& contexts = {}) {
    // The slots exist before the threads start, so each thread writes to its own element and the
    // vector does not move under them.
    std::vector<Result<int64_t>> results(statements.size(), Result<int64_t>(0));
    auto held = pool_->Acquire();
    EXPECT_TRUE(held);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < statements.size(); ++i) {
      // `i` is captured by value because the loop changes it while the thread is running.
      threads.emplace_back([&, i] {
        Context context = i < contexts.size() ? contexts[i] : Context();
        results[i] = group_->Run(statements[i], {}, context);
      });
      // One at a time, so that the order in the group is known.
      while (group_->queued_count() != i + 1) std::this_thread::yield();
    }
    while (pool_->waiting_count() != 1) std::this_thread::yield();
    // An empty lease gives the connection back. By now one caller waits at the pool and the rest
    // are in the group's queue, so they go through together.
    held = Pool::Lease();
    for (auto& thread : threads) thread.join();
    return results;
  }

  // Ids follow the order of insertion, so the names also show the order in which the statements
  // ran.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    auto lease = pool_->Acquire();
    EXPECT_TRUE(lease);
    auto collect = [&](const RowView& row) -> Result<void> {
      names.emplace_back(row.Text(0));
      return {};
    };
    RowCallback on_row(collect);
    auto done = (*lease)->Run("SELECT name FROM items ORDER BY id", {}, {}, &on_row);
    EXPECT_TRUE(done) << done.error().message();
    return names;
  }

  // Members are destroyed in reverse order: the group goes before the pool it uses, the pool
  // before the counter its hook writes to, and the directory last, after the database is closed.
  testing::TempDir dir_;
  std::atomic<int> commits_ = 0;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<CommitGroup> group_;
};

// The second insert fails alone and leaves the transaction open, so the others still commit once.
TEST_F(CommitGroupTest, QueuedWritesShareOneCommitAndKeepTheirOwnResults) {
  auto results = RunTogether({
      "INSERT INTO items (name) VALUES ('a')",
      "INSERT INTO items (name) VALUES ('a')",  // breaks the unique name
      "INSERT INTO items (name) VALUES ('b')",
      "UPDATE items SET name = name || '!'",
  });
  ASSERT_TRUE(results[0]) << results[0].error().message();
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().message(), "UNIQUE constraint failed: items.name");
  ASSERT_TRUE(results[2]) << results[2].error().message();
  ASSERT_TRUE(results[3]) << results[3].error().message();
  // The result is the number of changed rows: the update sees both 'a' and 'b', inserted earlier
  // in the same transaction.
  EXPECT_EQ(*results[3], 2);
  EXPECT_EQ(commits_.load(), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a!", "b!"}));
}

// The failing statement is placed in the middle, so one write before it and one after it must
// survive the rollback. When the group cannot commit, the statements are run again one by one and
// only the culprit reports an error.
TEST_F(CommitGroupTest, AFailureThatEndsTheTransactionRunsEveryStatementAlone) {
  struct Case {
    const char* name;
    const char* failing;
    const char* message;
  };
  const Case cases[] = {
      // The conflict clause rolls back the whole transaction.
      {"rollback conflict", "INSERT OR ROLLBACK INTO items (name) VALUES ('a')", "UNIQUE constraint failed: items.name"},
      // A deferred foreign key fails only at the commit.
      {"deferred foreign key", "INSERT INTO items (name, parent) VALUES ('x', 7)", "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM items");
    // Reset after the delete, which is a commit of its own.
    commits_ = 0;
    auto results = RunTogether({
        "INSERT INTO items (name, parent) VALUES ('a', 1)",
        c.failing,
        "INSERT INTO items (name) VALUES ('b')",
    });
    ASSERT_TRUE(results[0]) << results[0].error().message();
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error().message(), c.message);
    ASSERT_TRUE(results[2]) << results[2].error().message();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
    // The shared attempt commits nothing; then 'a' and 'b' commit separately and the failing
    // statement adds none.
    EXPECT_EQ(commits_.load(), 2);
  }
}

TEST_F(CommitGroupTest, AQueuedCallerWhoseTimeRunsOutLeavesTheQueue) {
  // A function rather than a value, so the 30 ms start at each call.
  auto soon = [] { return Context().WithTimeout(std::chrono::milliseconds(30)); };
  std::vector<Result<int64_t>> results;
  {
    auto held = pool_->Acquire();
    ASSERT_TRUE(held);
    std::thread leader([&] { results.push_back(group_->Run("INSERT INTO items (name) VALUES ('a')", {}, {})); });
    while (pool_->waiting_count() != 1) std::this_thread::yield();
    // Queued behind the leader, it gives up while the connection is held.
    auto late = group_->Run("INSERT INTO items (name) VALUES ('late')", {}, soon());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "context deadline exceeded");
    // The caller that gave up is gone from the queue, and the leader still counts as queued while
    // it waits for the connection.
    EXPECT_EQ(group_->queued_count(), 1u);
    held = Pool::Lease();
    leader.join();
  }
  ASSERT_TRUE(results.at(0)) << results[0].error().message();
  // A leader whose time runs out while waiting for the connection hands the
  // lead on to the next caller.
  auto held = pool_->Acquire();
  ASSERT_TRUE(held);
  Result<int64_t> follower = 0;
  std::thread impatient([&] {
    auto gave_up = group_->Run("INSERT INTO items (name) VALUES ('impatient')", {}, soon());
    EXPECT_FALSE(gave_up);
  });
  while (pool_->waiting_count() != 1) std::this_thread::yield();
  std::thread patient([&] { follower = group_->Run("INSERT INTO items (name) VALUES ('b')", {}, {}); });
  // Once this thread has given up, a waiter at the pool can only be the patient one, which has
  // taken over the lead.
  impatient.join();
  while (pool_->waiting_count() != 1) std::this_thread::yield();
  held = Pool::Lease();
  patient.join();
  ASSERT_TRUE(follower) << follower.error().message();
  // Neither 'late' nor 'impatient' was written: a call that reports a timeout here leaves no row
  // behind.
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

// The names cannot collide, since `i` stays below 1000: writer 3 at step 42 inserts '3042'. How
// many writes share a commit depends on timing, so 800 is just the upper limit, reached when none
// are grouped.
TEST_F(CommitGroupTest, ManyWritersEachCountOnce) {
  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        std::string sql = "INSERT INTO items (name) VALUES ('" + std::to_string(w * 1000 + i) + "')";
        if (!group_->Run(sql, {}, {})) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Names().size(), 800u);
  EXPECT_LE(commits_.load(), 800);
}

}  // namespace
}  // namespace orvell
