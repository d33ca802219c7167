/*
 * Runs the database layer against a real file in a temporary directory and checks what callers see
 * of it: connection settings, log checkpoints, the order in which a pool serves waiters, routing
 * between read and write pool, timeouts, lock retries and the shared file map. Most tests use the
 * Database that the fixture opens before each of them; tests that need their own pool options open
 * a second Pool on the same path beside it. The lock tests open the database without a busy
 * timeout and let a separate connection hold the write lock.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "db/checkpointer.h"
#include "db/connection.h"
#include "db/pool.h"
#include "db/errors.h"
#include "db/transaction.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Open({}); }

  void Open(DatabaseOptions options) {
    // Closes the old database before the same path is opened again, so the two do not overlap. On
    // the first call db_ is still null.
    if (db_) db_->Close();
    auto db = Database::Open(path(), options);
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = std::move(*db);
  }

  std::string path() const { return (dir_ / "data.db").string(); }

  // Counts what `builder` can see: the builder of a transaction includes its own uncommitted rows,
  // db_->DB() does not. A failed query leaves -1, which matches no expected count.
  int64_t Count(Builder& builder) {
    int64_t count = -1;
    auto ok = builder.NewQuery("SELECT COUNT(*) FROM items").One([&](const RowView& row) -> Result<void> {
      count = row.Int(0);
      return {};
    });
    EXPECT_TRUE(ok) << ok.error().message();
    return count;
  }

  // Declared before db_, so the database is destroyed before the directory that holds its files.
  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(DatabaseTest, EveryConnectionAppliesThePragmas) {
  const std::pair<const char*, const char*> pragmas[] = {
      {"busy_timeout", "10000"}, {"journal_mode", "wal"}, {"journal_size_limit", "200000000"},
      {"synchronous", "1"},      {"foreign_keys", "1"},   {"temp_store", "2"},
      {"cache_size", "-32000"}, {"mmap_size", "268435456"},
  };
  // Several of these settings belong to a connection and not to the file, so the read side and the
  // write side are asked separately.
  for (Builder* builder : {&db_->Concurrent(), &db_->Nonconcurrent()}) {
    for (auto [name, expected] : pragmas) {
      auto value = builder->NewQuery(std::string("PRAGMA ") + name).Rows();
      ASSERT_TRUE(value.has_value()) << value.error().message();
      ASSERT_EQ(value->size(), 1u);
      auto& cell = value->front().front();
      // journal_mode comes back as text and the others as integers, so both are compared as text.
      std::string text = std::holds_alternative<int64_t>(cell) ? std::to_string(std::get<int64_t>(cell))
                                                               : std::get<std::string>(cell);
      EXPECT_EQ(text, expected) << name;
    }
  }
}

// A connection that wrote a lot keeps at most its idle allowance of page
// cache once it is back in the pool; without an allowance it keeps it all.
TEST_F(DatabaseTest, IdleConnectionsGiveBackTheirPageCache) {
  // The first round allows 262144 bytes. The second is the control: it shows that the same script
  // fills more than 1 MiB of cache, so the low figure of the first round comes from the allowance.
  for (int64_t allowance : {int64_t{256} << 10, int64_t{0}}) {
    PoolOptions options;
    options.connection.idle_cache_bytes = allowance;
    auto pool = Pool::Open(path(), options);
    ASSERT_TRUE(pool) << pool.error().message();
    // Measures the connection that the pool hands out now, which the test takes to be the one that
    // wrote. Call it only after the writing lease has ended, since the cache is given back when
    // the connection returns to the pool.
    auto cache_used = [&] {
      auto lease = (*pool)->Acquire();
      EXPECT_TRUE(lease);
      int used = 0;
      int highest = 0;
      sqlite3_db_status((*lease)->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
      return used;
    };
    {
      auto lease = (*pool)->Acquire();
      ASSERT_TRUE(lease);
      // Writes 2000 blobs of 1000 bytes, about 2 MB, which is well above both limits checked
      // below. The DROP is needed because both rounds use the same file.
      auto written = (*lease)->Run(
          "DROP TABLE IF EXISTS blobs; CREATE TABLE blobs (b BLOB);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
          " INSERT INTO blobs SELECT randomblob(1000) FROM n;",
          {}, {}, nullptr);
      ASSERT_TRUE(written) << written.error().message();
    }
    if (allowance > 0) {
      EXPECT_LE(cache_used(), allowance);
    } else {
      EXPECT_GT(cache_used(), 1 << 20);
    }
  }
}

// With a log observer, commits only report the log's size and never copy it
// back themselves.
TEST_F(DatabaseTest, CommitsReportTheLogInsteadOfCheckpointing) {
  PoolOptions options;
  // Each 4000-byte blob adds at least one page to the log, so the 50 inserts pass this threshold
  // several times over and would show a commit that still checkpoints by itself.
  options.connection.wal_autocheckpoint_pages = 16;
  std::vector<int> reported;
  // The callback keeps a reference to `reported`, which is declared before the pool and so
  // outlives its connections.
  options.connection.on_wal_commit = [&](int pages) { reported.push_back(pages); };
  auto pool = Pool::Open(path(), options);
  ASSERT_TRUE(pool) << pool.error().message();
  auto size_before = std::filesystem::file_size(path());
  {
    auto lease = (*pool)->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->Run("CREATE TABLE blobs (b BLOB)", {}, {}, nullptr));
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE((*lease)->Run("INSERT INTO blobs VALUES (randomblob(4000))", {}, {}, nullptr));
    }
  }
  // One CREATE and 50 INSERTs, each a commit of its own because no transaction is open. Each
  // commit logs at least one page, so the last report must be above 50.
  ASSERT_EQ(reported.size(), 51u);
  EXPECT_GT(reported.back(), 50);
  // An unchanged main file means that nothing was copied back. The size is read while the pool is
  // still open, because closing the last connection to a database makes SQLite checkpoint it.
  EXPECT_EQ(std::filesystem::file_size(path()), size_before);
}

// The database's own thread copies the log back once it has grown by the
// threshold, while every connection stays open.
TEST_F(DatabaseTest, ABackgroundThreadCheckpointsTheLog) {
  DatabaseOptions options;
  options.wal_autocheckpoint_pages = 16;
  // Replaces the database from SetUp with one that has the small threshold.
  Open(options);
  auto size_before = std::filesystem::file_size(path());
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE blobs (b BLOB)").Execute());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(db_->DB().NewQuery("INSERT INTO blobs VALUES (randomblob(4000))").Execute());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The blobs come to 200000 bytes, and 102400 of growth is enough here. Waiting for all of them
  // could fail, because pages logged after the last checkpoint may stay in the log.
  auto copied = [&] { return std::filesystem::file_size(path()) > size_before + 100 * 1024; };
  // The copy happens on another thread at a time of its own, so the test polls. The deadline only
  // limits how long a failing run takes.
  while (!copied() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(copied());
}

// Once the log holds the restart size, a checkpoint also lets the next write
// start the log afresh, so the log file stops growing.
TEST_F(DatabaseTest, ACheckpointPastTheRestartSizeStartsTheLogAfresh) {
  PoolOptions options;
  // Keeps the commits from checkpointing by themselves, so that CheckpointNow below decides when
  // the log is copied.
  options.connection.wal_autocheckpoint_pages = 0;
  auto pool = Pool::Open(path(), options);
  ASSERT_TRUE(pool) << pool.error().message();
  // The lease ends with each call, so no connection is in use by the test while the checkpoint
  // runs.
  auto commit_blobs = [&](int count) {
    auto lease = (*pool)->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->Run("CREATE TABLE IF NOT EXISTS blobs (b BLOB)", {}, {}, nullptr));
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE((*lease)->Run("INSERT INTO blobs VALUES (randomblob(4000))", {}, {}, nullptr));
    }
  };
  auto log_size = [&] { return std::filesystem::file_size(path() + "-wal"); };
  // Declared after the pool it is started on, so it is destroyed first. The 100 commits below log
  // at least 100 pages, past both numbers given here.
  Checkpointer checkpointer(16, 64);
  ASSERT_TRUE(checkpointer.Start(path(), **pool));
  commit_blobs(100);
  auto full_log = log_size();
  checkpointer.CheckpointNow();
  commit_blobs(50);
  // SQLite overwrites a restarted log from its beginning and leaves the file at its old length.
  // The 50 later commits fit into the space of the first 100; had they been appended, the file
  // would have grown.
  EXPECT_EQ(log_size(), full_log);
}

// Callers that have waited past the hand-off time get the connection in the
// order they asked for it, also when another caller asks just as it comes
// back; a caller whose wait ends leaves the queue without holding it up, and
// one that asks to go first is served before all of them.
TEST_F(DatabaseTest, PoolServesWaitersInOrder) {
  // With a hand-off time of zero every waiter counts as having waited long enough at once, so the
  // order does not depend on timing.
  auto pool = Pool::Open(path(), {.handoff_after = std::chrono::steady_clock::duration::zero()});
  ASSERT_TRUE(pool) << pool.error().message();
  // This lease has to use up the pool, so that everyone who asks after it must queue.
  auto held = (*pool)->Acquire();
  ASSERT_TRUE(held);
  auto wait_for_queue = [&](int size) {
    while ((*pool)->waiting_count() != size) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      // The last one asks to go first.
      auto lease = i == 3 ? (*pool)->AcquireFirst() : (*pool)->Acquire();
      ASSERT_TRUE(lease);
      std::lock_guard lock(mu);
      // `lock` is destroyed before `lease`, so each waiter has noted its number before the
      // connection moves on. The vector therefore shows the order of service.
      order.push_back(i);
    });
    // Starts the next thread only when this one is queued; otherwise the scheduler would decide
    // the order of the queue.
    wait_for_queue(i + 1);
    if (i == 1) {
      // Gives up while queued.
      auto gave_up = (*pool)->Acquire(Context().WithTimeout(std::chrono::milliseconds(20)));
      EXPECT_FALSE(gave_up);
      // The caller that gave up must be gone from the count again: after i == 1 the queue is back
      // at two.
      wait_for_queue(i + 1);
    }
  }
  held = {};
  {
    // Asks right after the release, when the connection may look free, and must still come last.
    // The block returns the lease before the joins, so no waiter can be left waiting for it.
    auto latecomer = (*pool)->Acquire();
    ASSERT_TRUE(latecomer);
    std::lock_guard lock(mu);
    order.push_back(4);
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{3, 0, 1, 2, 4}));
}

TEST_F(DatabaseTest, OpenFailureIsReported) {
  // SQLite creates a missing database file but not a missing directory, so this open must fail.
  auto db = Database::Open((dir_ / "missing" / "data.db").string(), {});
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().message().starts_with("failed to open database ")) << db.error().message();
}

TEST_F(DatabaseTest, ReadsGoToTheReadPoolAndEverythingElseToTheWriter) {
  EXPECT_EQ(db_->write_pool().max_open(), 1);
  EXPECT_EQ(db_->read_pool().max_open(), 120);
  // While the only write connection is taken, reads still run and other
  // statements wait for it.
  auto writer = db_->write_pool().Acquire();
  ASSERT_TRUE(writer.has_value());
  // The test itself holds the write connection, so a statement that needs it would wait without
  // end. The short deadline turns that wait into an error that can be checked.
  auto soon = [] { return Context().WithTimeout(std::chrono::milliseconds(300)); };
  // Leading white space and a lower-case keyword must not hide that this is a read. Sent to the
  // writer, it would time out.
  EXPECT_TRUE(db_->DB().NewQuery("  \n with x AS (SELECT 1) SELECT * FROM x").WithContext(soon()).Execute());
  EXPECT_TRUE(db_->DB().Select({"1"}).WithContext(soon()).Rows());
  for (const char* sql : {"PRAGMA user_version", "CREATE TABLE t (a)", "INSERT INTO t VALUES (1)"}) {
    auto result = db_->DB().NewQuery(sql).WithContext(soon()).Execute();
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().message(), "context deadline exceeded") << sql;
  }
}

TEST_F(DatabaseTest, ManyReadersWhileOneWriterCommits) {
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY, batch INTEGER)").Execute());
  constexpr int kBatches = 100;
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;

  std::thread writer([&] {
    // Readers stop when the writer ends, whichever way it ends.
    struct SetDone {
      std::atomic<bool>& done;
      ~SetDone() { done = true; }
    } set_done{done};
    // Start once every reader is reading, so that reads and commits overlap.
    while (reads.load() < 6) std::this_thread::yield();
    for (int batch = 0; batch < kBatches; ++batch) {
      // Each batch is one transaction, so its five rows become visible together: counts go 0, 5,
      // 10 and so on, and a count of 7 would mean that a reader saw half a batch.
      auto tx = Transaction::Begin(db_->write_pool());
      ASSERT_TRUE(tx.has_value()) << tx.error().message();
      for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE((*tx)->builder().NewQuery("INSERT INTO items (batch) VALUES ({:b})").Bind({{"b", int64_t{batch}}}).Execute());
      }
      ASSERT_TRUE((*tx)->Commit());
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&] {
      int64_t last = 0;
      bool first = true;
      // `first` makes a reader that starts only after the writer has ended still read once.
      while (first || !done) {
        first = false;
        ++reads;
        // A failed count is -1, and since -1 % 5 is -1 in C++, it fails the next check as well.
        int64_t count = Count(db_->DB());
        // Readers only ever see whole committed batches, never going back.
        ASSERT_EQ(count % 5, 0);
        ASSERT_GE(count, last);
        last = count;
      }
    });
  }
  writer.join();
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(Count(db_->DB()), kBatches * 5);
  EXPECT_GT(reads.load(), 6);
  EXPECT_LE(db_->write_pool().open_count(), 1);
  // Six readers hold at most six connections at a time, so a count far below the pool's limit of
  // 120 shows that connections are reused.
  EXPECT_LE(db_->read_pool().open_count(), 15);
}

TEST_F(DatabaseTest, ConcurrentWritersAreSerialised) {
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY, n INTEGER)").Execute());
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // No lock retry is requested: the threads share the single write connection and wait for
        // it in the pool, so they do not compete for SQLite's file lock.
        auto ok = db_->DB().NewQuery("INSERT INTO items (n) VALUES ({:n})").Bind({{"n", int64_t{i}}}).Execute();
        ASSERT_TRUE(ok) << ok.error().message();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(Count(db_->DB()), 200);
}

TEST_F(DatabaseTest, QueryTimeoutInterruptsALongStatement) {
  // The recursion has no end condition, so the query yields no row and only an interruption can
  // end it.
  const char* endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  auto start = std::chrono::steady_clock::now();
  auto result = db_->DB().NewQuery(endless).WithDefaultTimeout(std::chrono::milliseconds(50)).Execute();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  auto context = Context().WithCancel();
  // The statement below blocks this thread, so another one has to cancel it. It uses `context` by
  // reference and is joined before that goes out of scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    context.Cancel();
  });
  auto cancelled = db_->DB().NewQuery(endless).WithContext(context).Execute();
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "context canceled");
  // The connections stay usable afterwards.
  EXPECT_TRUE(db_->DB().NewQuery("SELECT 1").Execute());
}

TEST_F(DatabaseTest, ReadsWithoutAContextStopAtTheReadTimeout) {
  const char* endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  db_->SetReadTimeout(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  auto result = db_->DB().NewQuery(endless).Execute();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Writes get no such bound.
  EXPECT_TRUE(db_->DB().NewQuery("CREATE TABLE t (a)").Execute());
}

TEST_F(DatabaseTest, InterruptStopsWhatRunsAndNothingLater) {
  const char* endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  // std::launch::async is required: a deferred call would not start, wait_for would never report
  // ready, and the loop below would not end.
  auto running = std::async(std::launch::async, [&] { return db_->DB().NewQuery(endless).Execute(); });
  // Interrupt until the statement has noticed (it may not have begun yet).
  while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) db_->InterruptRunning();
  auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "statement interrupted");
  // The last interrupt may arrive just as the statement ends, so this checks that it does not
  // carry over to the next one.
  EXPECT_TRUE(db_->DB().NewQuery("SELECT 1").Execute());
}

TEST_F(DatabaseTest, ParametersAreCheckedAndReused) {
  // Column n has no declared type, so SQLite does not convert what is stored and each value comes
  // back as the type that was bound.
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY, n)").Execute());
  auto missing = db_->DB().NewQuery("INSERT INTO items (n) VALUES ({:n})").Execute();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing value for query parameter n");
  // The blob is built with an explicit length because it begins with a zero byte, at which a plain
  // literal would end.
  for (const DbValue& value : {DbValue(nullptr), DbValue(int64_t{5}), DbValue(2.5), DbValue(std::string("x")),
                               DbValue(Blob{std::string("\0b", 2)})}) {
    ASSERT_TRUE(db_->DB().NewQuery("INSERT INTO items (n) VALUES ({:n})").Bind({{"n", value}}).Execute());
  }
  auto rows = db_->DB().NewQuery("SELECT n FROM items ORDER BY id").Rows();
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_TRUE(IsNull((*rows)[0][0]));
  EXPECT_EQ(std::get<int64_t>((*rows)[1][0]), 5);
  EXPECT_EQ(std::get<double>((*rows)[2][0]), 2.5);
  EXPECT_EQ(std::get<std::string>((*rows)[3][0]), "x");
  EXPECT_EQ(std::get<Blob>((*rows)[4][0]).bytes, std::string("\0b", 2));
}

TEST_F(DatabaseTest, ScriptsAndNestedRunsOfTheSameStatement) {
  // Three statements share one text and one set of parameters, though each INSERT uses only one of
  // the two values.
  ASSERT_TRUE(db_->DB()
                  .NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY, n); INSERT INTO items (n) VALUES ({:a}); "
                            "INSERT INTO items (n) VALUES ({:b});")
                  .Bind({{"a", int64_t{1}}, {"b", int64_t{2}}})
                  .Execute());
  // A transaction keeps both levels of the nested query on one connection. Through db_->DB() they
  // could run on two different read connections and the test would prove nothing.
  auto tx = Transaction::Begin(db_->write_pool());
  ASSERT_TRUE(tx.has_value());
  Builder& builder = (*tx)->builder();
  int inner_rows = 0;
  auto ok = builder.NewQuery("SELECT n FROM items").Each([&](const RowView&) -> Result<void> {
    // The same text again on the same connection while the outer one runs.
    return builder.NewQuery("SELECT n FROM items").Each([&](const RowView&) -> Result<void> {
      ++inner_rows;
      return {};
    });
  });
  ASSERT_TRUE(ok) << ok.error().message();
  // Two outer rows, each with two inner rows. A shared statement that was reset by the inner run
  // would give another number.
  EXPECT_EQ(inner_rows, 4);
  ASSERT_TRUE((*tx)->Commit());
}

TEST_F(DatabaseTest, OneReportsNoRows) {
  auto none = db_->DB().NewQuery("SELECT 1 WHERE 0").One([](const RowView&) -> Result<void> { return {}; });
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNoRows(none.error()));
  int seen = 0;
  ASSERT_TRUE(db_->DB().NewQuery("SELECT 1 UNION ALL SELECT 2").One([&](const RowView& row) -> Result<void> {
    seen += static_cast<int>(row.Int(0));
    return {};
  }));
  // Only the first row reaches the callback; with both rows the sum would be 3.
  EXPECT_EQ(seen, 1);
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY)").Execute());
  {
    // Leaves the block without Commit, so its destruction has to roll the insert back.
    auto tx = Transaction::Begin(db_->write_pool());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE((*tx)->builder().NewQuery("INSERT INTO items DEFAULT VALUES").Execute());
    EXPECT_EQ(Count((*tx)->builder()), 1);
  }
  EXPECT_EQ(Count(db_->DB()), 0);
}

// A second process holding the write lock: our writes retry with growing
// pauses, then fail cleanly with the lock error.
class LockRetryTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseOptions options;
    // Makes SQLite report a lock at once, so the only pauses are those from the callback below.
    options.busy_timeout_ms = 0;
    // Called before each retry with its number, counted from 1. In the round that equals
    // release_at_ it ends the blocker's transaction, so exactly that retry finds the lock free.
    options.lock_retry_pause = [this](int attempt) {
      pauses_.push_back(attempt);
      if (release_at_ == attempt) (void)blocker_->Run("COMMIT", {}, {}, nullptr);
      return std::chrono::milliseconds(1);
    };
    Open(options);
    // Has to come before the blocker takes the lock, or this write would fail too.
    ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY)").Execute());
    // Opened outside the pools. SQLite locks between connections, so this one stands in for a
    // second process.
    auto blocker = Connection::Open(path(), ConnectionOptions{.busy_timeout_ms = 0, .statement_cache_size = 16, .logger = {}});
    ASSERT_TRUE(blocker.has_value());
    blocker_ = std::move(*blocker);
    // IMMEDIATE takes the write lock right away, without anything being written.
    ASSERT_TRUE(blocker_->Run("BEGIN IMMEDIATE", {}, {}, nullptr));
  }

  std::unique_ptr<Connection> blocker_;
  std::vector<int> pauses_;
  // Retries count from 1, so -1 never matches and the lock stays until the test releases it.
  int release_at_ = -1;
};

TEST_F(LockRetryTest, FailsAfterTwelveRetries) {
  auto result = db_->DB().NewQuery("INSERT INTO items DEFAULT VALUES").WithLockRetry(12).Execute();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "database is locked");
  EXPECT_EQ(pauses_, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_TRUE(blocker_->Run("ROLLBACK", {}, {}, nullptr));
  EXPECT_TRUE(db_->DB().NewQuery("INSERT INTO items DEFAULT VALUES").Execute());
}

TEST_F(LockRetryTest, SucceedsOnceTheLockIsGone) {
  // Retries 1 and 2 still meet the lock; the pause before retry 3 releases it, so three pauses are
  // recorded and one row is stored.
  release_at_ = 3;
  auto result = db_->DB().NewQuery("INSERT INTO items DEFAULT VALUES").WithLockRetry(12).Execute();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(pauses_, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Count(db_->DB()), 1);
}

TEST_F(LockRetryTest, NoRetriesWithoutTheOption) {
  auto result = db_->DB().NewQuery("INSERT INTO items DEFAULT VALUES").Execute();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(pauses_.empty());
  ASSERT_TRUE(blocker_->Run("ROLLBACK", {}, {}, nullptr));
}

TEST(LockRetryPauses, GrowThenStayAtOneSecond) {
  std::vector<int64_t> pauses;
  for (int attempt = 1; attempt <= 12; ++attempt) pauses.push_back(DefaultLockRetryPause(attempt).count());
  // In milliseconds; the pauses of all twelve retries add up to 7350, which is why the lock tests
  // use their own pause of 1 ms.
  EXPECT_EQ(pauses, (std::vector<int64_t>{100, 150, 200, 300, 400, 500, 700, 1000, 1000, 1000, 1000, 1000}));
}

}  // namespace
}  // namespace orvell

namespace orvell {
namespace {

// The total length of the blobs, read by `threads` readers at once.
std::vector<int64_t> ReadTotals(Database& db, int threads) {
  // Sized before the threads start and not resized later, so each reader can write its own element
  // without a lock. An element whose query failed stays -1.
  std::vector<int64_t> totals(threads, -1);
  std::vector<std::thread> readers;
  for (int i = 0; i < threads; ++i) {
    readers.emplace_back([&db, &totals, i] {
      auto ok = db.Concurrent().NewQuery("SELECT SUM(length(b)) FROM blobs").One([&](const RowView& row) -> Result<void> {
        totals[i] = row.Int(0);
        return {};
      });
      EXPECT_TRUE(ok) << ok.error().message();
    });
  }
  for (auto& reader : readers) reader.join();
  return totals;
}

// Mappings of the database file itself in this process.
int MapsOf(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    // Each line of the listing ends with the path of the mapped file. Comparing the end leaves out
    // the files beside it, such as the one ending in -shm.
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++count;
  }
  return count;
}

// Memory statistics cost a global mutex around every SQLite allocation;
// they must be off whichever part of the program initialised SQLite.
TEST_F(DatabaseTest, SqliteKeepsNoMemoryStatistics) {
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE blobs (b BLOB)").Execute());
  // Makes SQLite allocate a good amount of memory, so that a figure of zero means it is not being
  // counted.
  ASSERT_TRUE(db_->DB().NewQuery("INSERT INTO blobs VALUES (randomblob(100000))").Execute());
  sqlite3_int64 used = -1;
  sqlite3_int64 highest = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
  EXPECT_EQ(used, 0);
}

// Readers share one map of the file, and see what the file holds while it
// grows past the size it had when mapped and after it shrinks.
TEST_F(DatabaseTest, ReadersShareOneMapThroughGrowthAndShrinking) {
  // A full checkpoint waits out the background one, which may hold the log.
  auto checkpoint = [&] {
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto result = db_->Nonconcurrent().NewQuery("PRAGMA wal_checkpoint(TRUNCATE)").Rows();
      ASSERT_TRUE(result) << result.error().message();
      // The first column is the busy flag; 0 means that the checkpoint was not blocked. Otherwise
      // it tries again, with up to 2 seconds of pauses in all.
      if (std::get<int64_t>((*result)[0][0]) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the log stayed busy";
  };
  auto insert = [&](int rows) {
    for (int i = 0; i < rows; ++i) {
      ASSERT_TRUE(db_->DB().NewQuery("INSERT INTO blobs VALUES (randomblob(4000))").Execute());
    }
    // Moves the new rows from the log into the main file, so that the reads that follow depend on
    // the mapped file and not on the log.
    checkpoint();
  };
  ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE blobs (b BLOB)").Execute());
  insert(100);
  for (int64_t total : ReadTotals(*db_, 8)) EXPECT_EQ(total, 400000);
#ifdef __linux__
  // The listing shows resolved paths, so the path has to be canonical to match. Eight readers ran
  // at once, yet only one map may exist.
  EXPECT_EQ(MapsOf(std::filesystem::canonical(path()).string()), 1);
#endif
  // Now 500 blobs of 4000 bytes, five times what the file held when it was first mapped.
  insert(400);
  for (int64_t total : ReadTotals(*db_, 8)) EXPECT_EQ(total, 2000000);
  ASSERT_TRUE(db_->DB().NewQuery("DELETE FROM blobs WHERE rowid > 10").Execute());
  // DELETE leaves its pages in the file for reuse; VACUUM drops them, and the checkpoint after it
  // shortens the main file. The ten rows left make 40000 bytes.
  ASSERT_TRUE(db_->Nonconcurrent().NewQuery("VACUUM").Execute());
  checkpoint();
  EXPECT_LT(std::filesystem::file_size(path()), 200000u);
  for (int64_t total : ReadTotals(*db_, 8)) EXPECT_EQ(total, 40000);
  // Grows the file again after it shrank: 60 rows of 4000 bytes make 240000.
  insert(50);
  for (int64_t total : ReadTotals(*db_, 8)) EXPECT_EQ(total, 240000);
}

}  // namespace
}  // namespace orvell
