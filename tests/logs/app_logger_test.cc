// The application's stored logger on a bootstrapped application: batches in
// "_logs", retention and level clean-ups, hourly statistics.

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base_app.h"
#include "db/persistence.h"
#include "hook/events.h"
#include "logs/app_logger.h"
#include "logs/level.h"
#include "support/temp_dir.h"
#include "types/json_text.h"

namespace orvell {
namespace {

using namespace std::chrono_literals;

// Gives each test its own bootstrapped application on a temporary data directory, plus helpers
// that write rows past the logger, change settings and force pending entries out.
class AppLoggerTest : public ::testing::Test {
 public:
  void SetUp() override { Start(false); }
  void TearDown() override {
    if (app_) (void)app_->ResetBootstrapState();
  }

  // A test may call this again to restart in another mode. The running application is reset first
  // because the new one uses the same data directory, so rows and settings stored earlier are
  // still there.
  void Start(bool dev) {
    if (app_) (void)app_->ResetBootstrapState();
    BaseAppConfig config;
    config.data_dir = (dir_ / "kl_data").string();
    config.is_dev = dev;
    app_ = std::make_unique<BaseApp>(config);
    ASSERT_TRUE(app_->Bootstrap());
  }

  BaseApp& app() { return *app_; }

  // The condition is pasted into the SQL as it stands, and "1=1" matches every row. A failed query
  // is reported and gives -1, which no real count can equal.
  int64_t CountLogs(const std::string& where = "1=1") {
    auto rows = app_->AuxDB().NewQuery("SELECT count(*) FROM {{_logs}} WHERE " + where).Column();
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
    return rows && !rows->empty() ? std::stoll((*rows)[0]) : -1;
  }

  // Writes the row directly, so a test can choose the id, level and creation time, which the
  // logger would set itself. It also skips the logger's level filter and batching.
  void Insert(const std::string& id, const std::string& created, int level) {
    auto done = app_->AuxDB()
                    .NewQuery("INSERT INTO {{_logs}} (id, level, message, data, created) VALUES ({:id}, {:level}, "
                              "'m', '{}', {:created})")
                    .Bind({{"id", DbValue(id)}, {"level", DbValue(int64_t{level})}, {"created", DbValue(created)}})
                    .Execute();
    ASSERT_TRUE(done) << done.error().message();
  }

  // Stores new logs settings through the settings model, which reloads them.
  void SetLogsConfig(int64_t max_days, int64_t min_level) {
    // Starting from the current record keeps the other settings as they are. The changed record
    // must be set on the model before the save.
    auto record = app_->Settings().Get();
    record.logs.max_days = max_days;
    record.logs.min_level = min_level;
    app_->Settings().Set(record);
    auto saved = Save(*app_, app_->Settings());
    ASSERT_TRUE(saved) << saved.error().message();
  }

  void Flush() {
    // Triggering the terminate event stores the pending entries before it returns, so callers can
    // count rows straight away. The application object stays usable for queries afterwards.
    TerminateEvent event;
    event.app = app_.get();
    ASSERT_TRUE(app_->Hooks().OnTerminate().Trigger(event));
  }

  // Declared before app_ and so destroyed after it: the application is gone before its directory
  // is.
  testing::TempDir dir_;
  std::unique_ptr<BaseApp> app_;
};

TEST_F(AppLoggerTest, StoresEntriesOnTerminateWithTheirAttributes) {
  // Attributes from With() and from the call itself end up in one data object, and the Error value
  // is stored as its message text.
  app().Logger().With({{"component", "test"}}).Warn("Something odd", {{"error", Error("bad thing")}, {"n", 3}});
  // This entry has to be filtered out, or the count after the flush would be 2.
  app().Logger().Debug("below the default level");
  EXPECT_EQ(CountLogs(), 0);  // still pending
  Flush();
  ASSERT_EQ(CountLogs(), 1);

  auto logs = [&] {
    std::vector<Log> found;
    auto scanned = app().LogQuery().Each([&](const RowView& row) -> Result<void> {
      Log log;
      if (auto read = ScanModel(log, row); !read) return read;
      found.push_back(log);
      return {};
    });
    EXPECT_TRUE(scanned);
    return found;
  }();
  ASSERT_EQ(logs.size(), 1u);
  const Log& log = logs[0];
  EXPECT_EQ(log.id().size(), 15u);
  EXPECT_EQ(log.id().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
  EXPECT_EQ(log.level, logs::kLevelWarn);
  EXPECT_EQ(log.message, "Something odd");
  EXPECT_EQ(log.data.String(), R"({"component":"test","error":"bad thing","n":3})");
  EXPECT_LT(DateTime::Now().Sub(log.created), std::chrono::minutes(1));

  auto found = app().FindLogById(log.id());
  ASSERT_TRUE(found);
  // Both texts are written without reordering keys, so a difference in member order fails as well
  // as a difference in values.
  EXPECT_EQ(WriteJson(found->ToJson(), JsonKeyOrder::kAsIs), WriteJson(log.ToJson(), JsonKeyOrder::kAsIs));
  EXPECT_TRUE(WriteJson(log.ToJson(), JsonKeyOrder::kAsIs).starts_with(R"({"id":")"));

  auto missing = app().FindLogById("missing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no rows"), std::string::npos);
}

TEST_F(AppLoggerTest, StoredDataIsTheMapsJsonText) {
  // The maps cover an empty object, a null, characters that HTML-minded writers escape, keys
  // differing only in case, non-ASCII keys, nested objects with unsorted members, and the largest
  // unsigned 64-bit number, which does not fit a signed one.
  const std::vector<std::map<std::string, boost::json::value>> maps = {
      {},
      {{"url", "/api/x?a=1&b=<2>"}, {"status", 200}, {"execTime", 1.5}, {"auth", nullptr}},
      {{"zeta", true}, {"Alpha", -1}, {"alpha", "é\n\"quoted\""}, {"\u00e9t\u00e9", 18446744073709551615u}},
      {{"nested", boost::json::object{{"b", 1}, {"a", boost::json::array{3, "x", boost::json::object{{"d", 0}, {"c", 1}}}}}},
       {"error", "boom"}},
  };
  for (const auto& entries : maps) {
    Log log;
    log.set_id("abc");
    log.data.entries = decltype(log.data.entries)(entries.begin(), entries.end());
    auto columns = log.DbExport(app());
    ASSERT_TRUE(columns) << columns.error().message();
    // The export is a sequence of name and value pairs, so the column is searched for by name.
    auto data = std::find_if(columns->begin(), columns->end(), [](const auto& column) { return column.first == "data"; });
    ASSERT_NE(data, columns->end());
    EXPECT_EQ(data->second, log.data.ToDbValue());
  }
}

TEST_F(AppLoggerTest, FlushesAFewSecondsAfterTheLatestEntry) {
  app().Logger().Info("first");
  // Ten seconds leaves ample room over the flush delay. Polling ends the test as soon as the row
  // appears.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (CountLogs() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(CountLogs(), 1);
}

// The 200th entry hands the batch to the flush thread at once: it is stored
// long before the periodic flush, which comes 3 s after the latest entry.
TEST_F(AppLoggerTest, TheTwoHundredthEntryWritesTheBatchAtOnce) {
  // 199 entries are one short of a full batch, so none may be in the table yet.
  for (int i = 0; i < 199; ++i) app().Logger().Info("entry", {{"i", i}});
  EXPECT_EQ(CountLogs(), 0);
  app().Logger().Info("entry", {{"i", 199}});
  // The limit of 2 s is shorter than the 3 s of the periodic flush, so reaching 200 rows in time
  // shows that the full batch set off the store.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (CountLogs() < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(CountLogs(), 200);
}

// Entries that keep coming while a batch is stored wait for the next full
// batch or the periodic flush: storing one batch never turns into storing
// every few entries as they come.
TEST_F(AppLoggerTest, EntriesLoggedDuringAStoreWaitForTheirOwnBatch) {
  for (int i = 0; i < 200; ++i) app().Logger().Info("entry", {{"i", i}});
  // Spread over at least 100 ms, these entries are meant to overlap with the storing of the first
  // 200.
  for (int i = 0; i < 100; ++i) {
    app().Logger().Info("later", {{"i", i}});
    std::this_thread::sleep_for(1ms);
  }
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (CountLogs() < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The 100 later entries do not fill a batch, so the count must be exactly 200 here. The flush
  // below then brings it to 300.
  EXPECT_EQ(CountLogs(), 200);
  Flush();
  EXPECT_EQ(CountLogs(), 300);
}

// Threads logging faster than the flush thread stores wait for it (or store
// a batch themselves) once a few full batches wait: every entry is stored,
// none is dropped, and nobody waits for good.
TEST_F(AppLoggerTest, LoggingFasterThanTheStoreLosesNothing) {
  constexpr int kThreads = 4;
  // Twelve full batches per thread, so the four threads log 9600 entries, or 48 batches, as fast
  // as they can.
  constexpr int kPerThread = 200 * 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) app().Logger().Info("entry", {{"t", t}, {"i", i}});
    });
  }
  // All threads must be done before the flush, since an entry logged after it could still be
  // pending when the rows are counted.
  for (auto& thread : threads) thread.join();
  Flush();
  EXPECT_EQ(CountLogs(), int64_t{kThreads} * kPerThread);
}

// Rows go in several per statement; one that cannot be stored costs only
// itself, the rest of its batch (of any size) is still stored.
TEST_F(AppLoggerTest, AnEntryThatCannotBeStoredLeavesTheRestOfItsBatch) {
  // RAISE(ABORT) undoes the whole INSERT statement, including the good rows that share it with the
  // refused one. Those rows survive only if the logger stores them again without it.
  auto trigger = app().AuxDB()
                     .NewQuery("CREATE TRIGGER refuse_poison BEFORE INSERT ON _logs WHEN NEW.message = 'poison' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .Execute();
  ASSERT_TRUE(trigger) << trigger.error().message();
  // 150 entries stay below a full batch, so they are all still pending when Flush stores them,
  // with the refused one in the middle.
  for (int i = 0; i < 150; ++i) app().Logger().Info(i == 77 ? "poison" : "entry", {{"i", i}});
  Flush();
  EXPECT_EQ(CountLogs(), 149);
  EXPECT_EQ(CountLogs("message = 'poison'"), 0);
  // The last entry comes well after the refused one, so finding it shows that storing went on past
  // the failure.
  EXPECT_EQ(CountLogs("json_extract(data, '$.i') = 149"), 1);
}

TEST_F(AppLoggerTest, NothingIsStoredWhileRetentionIsZeroAndReloadEmptiesTheTable) {
  Insert("old1", "2020-01-01 00:00:00.000Z", 0);
  Insert("new1", DateTime::Now().String(), 0);
  SetLogsConfig(0, 0);
  EXPECT_EQ(CountLogs(), 0);  // every row was created at or before now
  // An error is well above the minimum level of 0, so only the zero retention can keep it out.
  app().Logger().Error("not stored");
  Flush();
  EXPECT_EQ(CountLogs(), 0);
}

TEST_F(AppLoggerTest, SettingsReloadDeletesOldRowsAndRowsBelowTheNewLevel) {
  std::string now = DateTime::Now().String();
  // This row has a high level, so only its age can remove it. The three below are new, so only
  // their level can.
  Insert("ancient", "2020-01-01 00:00:00.000Z", 8);
  Insert("debug", now, logs::kLevelDebug);
  Insert("info", now, logs::kLevelInfo);
  Insert("warn", now, logs::kLevelWarn);
  // With five days of retention and the warn level, "ancient" goes by age, "debug" and "info" go
  // by level, and "warn" stays.
  SetLogsConfig(5, logs::kLevelWarn);
  EXPECT_EQ(CountLogs(), 1);
  EXPECT_EQ(CountLogs("id = 'warn'"), 1);

  // The raised level applies to new entries as well.
  EXPECT_FALSE(app().Logger().Enabled(logs::kLevelInfo));
  EXPECT_TRUE(app().Logger().Enabled(logs::kLevelWarn));
}

TEST_F(AppLoggerTest, DeleteOldLogsRemovesRowsCreatedAtOrBeforeTheTime) {
  Insert("a", "2024-01-01 10:00:00.000Z", 0);
  Insert("b", "2024-01-02 10:00:00.000Z", 0);
  Insert("c", "2024-01-03 10:00:00.000Z", 0);
  // The cut is exactly the creation time of "b", so this checks that the limit is inclusive: "a"
  // and "b" go and "c" stays.
  auto cut = DateTime::Parse("2024-01-02 10:00:00.000Z");
  ASSERT_TRUE(cut);
  ASSERT_TRUE(app().DeleteOldLogs(*cut));
  EXPECT_EQ(CountLogs(), 1);
  EXPECT_EQ(CountLogs("id = 'c'"), 1);
}

TEST_F(AppLoggerTest, RegistersTheCleanupJob) {
  bool found = false;
  for (const auto& job : app().Cron().Jobs()) {
    if (job.id() != "__klLogsCleanup__") continue;
    found = true;
    // Runs at minute 0 of every sixth hour: 00:00, 06:00, 12:00 and 18:00.
    EXPECT_EQ(job.expression(), "0 */6 * * *");
  }
  EXPECT_TRUE(found);
}

TEST_F(AppLoggerTest, StatsCountEntriesPerHour) {
  // An empty table gives an empty list, not an error.
  auto empty = app().LogsStats({}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The first two rows lie at both ends of the hour from 07:00 and are counted together under its
  // start. No row falls in the hour from 08:00, and that hour gets no item with a zero total.
  Insert("a", "2024-05-06 07:01:00.000Z", 0);
  Insert("b", "2024-05-06 07:59:59.999Z", 8);
  Insert("c", "2024-05-06 09:00:00.000Z", 0);
  auto stats = app().LogsStats({}, {});
  ASSERT_TRUE(stats) << stats.error().message();
  std::map<std::string, int64_t> by_hour;
  for (const auto& item : *stats) by_hour[item.date.String()] = item.total;
  EXPECT_EQ(by_hour, (std::map<std::string, int64_t>{{"2024-05-06 07:00:00.000Z", 2}, {"2024-05-06 09:00:00.000Z", 1}}));

  // The filter is an SQL expression with a bound parameter. Only "b" has level 8, so the 07:00
  // total drops from 2 to 1 and the 09:00 item disappears.
  auto errors_only = app().LogsStats("[[level]] >= {:level}", {{"level", DbValue(int64_t{8})}});
  ASSERT_TRUE(errors_only) << errors_only.error().message();
  ASSERT_EQ(errors_only->size(), 1u);
  EXPECT_EQ((*errors_only)[0].total, 1);
  EXPECT_EQ(WriteJson((*errors_only)[0].ToJson(), JsonKeyOrder::kAsIs),
            R"({"date":"2024-05-06 07:00:00.000Z","total":1})");
}

TEST_F(AppLoggerTest, DevelopmentModeStoresOnlyFromTheSettingsLevel) {
  // Replaces the application made by SetUp with one in development mode.
  Start(true);
  SetLogsConfig(5, logs::kLevelWarn);
  ::testing::internal::CaptureStdout();
  app().Logger().Debug("printed only");
  app().Logger().Warn("printed and stored");
  // The capture ends before the flush, so the lines must have been printed when they were logged,
  // not when the batch is stored.
  std::string printed = ::testing::internal::GetCapturedStdout();
  Flush();
  EXPECT_NE(printed.find("printed only"), std::string::npos) << printed;
  EXPECT_NE(printed.find("printed and stored"), std::string::npos) << printed;
  EXPECT_EQ(CountLogs("message = 'printed only'"), 0);
  EXPECT_EQ(CountLogs("message = 'printed and stored'"), 1);
}

}  // namespace
}  // namespace orvell
