// The batching handler: levels, groups and attributes turned into one map,
// batches by size and on demand, and the shared state of derived handlers.

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "logs/batch_handler.h"
#include "logs/logger.h"
#include "types/json_text.h"

namespace orvell::logs {
namespace {

// Collects every batch the handler writes.
struct Batches {
  // Guards the list below, as the write function can be called from several logging threads.
  std::mutex mu;
  // One element for each call of the write function, so tests can check both the number of batches
  // and their sizes.
  std::vector<std::vector<Log>> written;

  std::function<Result<void>(const Context&, std::vector<Log>)> Func() {
    // The lambda keeps a pointer to this object, which must outlive the handler. The tests
    // therefore declare Batches first, so it is destroyed last.
    return [this](const Context&, std::vector<Log> logs) -> Result<void> {
      std::lock_guard lock(mu);
      written.push_back(std::move(logs));
      return {};
    };
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return written.size();
  }
  std::vector<Log> All() {
    std::lock_guard lock(mu);
    std::vector<Log> all;
    // Joins the batches in the order they were written and returns copies, so the caller needs no
    // lock.
    for (const auto& batch : written) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
};

// A batch size of 0 leaves the choice to the handler, which then uses 100, as
// DefaultBatchSizeIsOneHundred checks.
std::shared_ptr<BatchHandler> MakeHandler(Batches& batches, int batch_size = 0) {
  BatchOptions options;
  options.write_func = batches.Func();
  options.batch_size = batch_size;
  auto handler = BatchHandler::Create(std::move(options));
  EXPECT_TRUE(handler);
  return *handler;
}

std::string DataOf(const Log& log) { return log.data.String(); }

TEST(BatchHandlerTest, RequiresAWriteFunction) {
  auto handler = BatchHandler::Create(BatchOptions{});
  ASSERT_FALSE(handler);
  // The error comes from Create itself, before an entry could be logged and lost.
  EXPECT_EQ(handler.error().message(), "options.WriteFunc must be set");
}

TEST(BatchHandlerTest, WritesWhenTheBatchIsFullAndOnDemand) {
  Batches batches;
  auto handler = MakeHandler(batches, 3);
  Logger logger(handler);
  logger.Info("a");
  logger.Info("b");
  EXPECT_EQ(batches.Count(), 0u);
  EXPECT_EQ(handler->Pending(), 2u);
  logger.Info("c");  // the third entry fills the batch
  // Stops the test on failure, because the next line reads the first batch directly.
  ASSERT_EQ(batches.Count(), 1u);
  EXPECT_EQ(batches.written[0].size(), 3u);
  EXPECT_EQ(handler->Pending(), 0u);

  logger.Warn("d");
  ASSERT_TRUE(handler->WriteAll());
  ASSERT_EQ(batches.Count(), 2u);
  ASSERT_EQ(batches.written[1].size(), 1u);
  EXPECT_EQ(batches.written[1][0].message, "d");
  EXPECT_EQ(batches.written[1][0].level, kLevelWarn);

  // Nothing pending: no empty batch.
  ASSERT_TRUE(handler->WriteAll());
  EXPECT_EQ(batches.Count(), 2u);
}

TEST(BatchHandlerTest, DefaultBatchSizeIsOneHundred) {
  Batches batches;
  auto handler = MakeHandler(batches);
  Logger logger(handler);
  // One short of the default size; the single entry after the check completes the batch.
  for (int i = 0; i < 99; ++i) logger.Info("entry");
  EXPECT_EQ(batches.Count(), 0u);
  logger.Info("entry");
  EXPECT_EQ(batches.Count(), 1u);
}

TEST(BatchHandlerTest, WriteErrorsReachOnlyTheFlushingCaller) {
  BatchOptions options;
  options.write_func = [](const Context&, std::vector<Log>) -> Result<void> { return Fail("disk full"); };
  auto handler = BatchHandler::Create(std::move(options));
  ASSERT_TRUE(handler);
  // One entry stays far below the default batch size, so nothing is written yet. It waits in the
  // shared handler after this temporary logger is gone.
  Logger(*handler).Info("x");
  auto written = (*handler)->WriteAll();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "disk full");
  // The failed batch is not put back: its entry is gone from the handler and will not be tried
  // again.
  EXPECT_EQ((*handler)->Pending(), 0u);
}

TEST(BatchHandlerTest, LevelsAreFilteredAndSetLevelReachesDerivedHandlers) {
  Batches batches;
  auto handler = MakeHandler(batches);
  Logger logger(handler);
  // Derived before the level changes, so the later SetLevel has to reach it through state shared
  // with the first handler.
  Logger derived = logger.With({{"a", 1}}).WithGroup("g");
  EXPECT_FALSE(logger.Enabled(kLevelDebug));  // info when no level is given
  EXPECT_TRUE(logger.Enabled(kLevelInfo));
  logger.Debug("hidden");
  derived.Debug("hidden too");
  EXPECT_EQ(handler->Pending(), 0u);

  handler->SetLevel(kLevelDebug);
  EXPECT_TRUE(derived.Enabled(kLevelDebug));
  derived.Debug("shown");
  // The entry came through the derived logger but is counted by the original handler: both fill
  // one batch.
  EXPECT_EQ(handler->Pending(), 1u);

  handler->SetLevel(kLevelError);
  derived.Warn("hidden again");
  logger.Log(12, "custom level");
  // Pending goes from 1 to 2: the warning is filtered out, while 12 passes, because levels compare
  // as plain numbers.
  EXPECT_EQ(handler->Pending(), 2u);
}

TEST(BatchHandlerTest, BeforeAddCanDropAndAdjustEntries) {
  Batches batches;
  BatchOptions options;
  options.write_func = batches.Func();
  // The entry arrives by reference, so the added "!" ends up in what is written. Returning false
  // drops the entry.
  options.before_add_func = [](const Context&, Log& log) {
    log.message += "!";
    return log.level >= kLevelWarn;
  };
  auto handler = BatchHandler::Create(std::move(options));
  ASSERT_TRUE(handler);
  Logger logger(*handler);
  logger.Info("dropped");
  logger.Error("kept");
  ASSERT_TRUE((*handler)->WriteAll());
  auto all = batches.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].message, "kept!");
}

// The callback must log exactly one entry, as the loop below insists on it; data is the JSON text
// expected for that entry.
struct DataCase {
  const char* name;
  std::function<void(Logger&)> log;
  const char* data;
};

TEST(BatchHandlerTest, AttributesAndGroupsBecomeOneNestedMap) {
  // Precedence differs by origin: within one call the later of two equal keys wins, but a key
  // given through With beats the same key in the call. Attributes added before WithGroup stay
  // outside the group, those added after it go inside.
  const std::vector<DataCase> cases = {
      {"plain values", [](Logger& l) { l.Info("m", {{"s", "x"}, {"i", 3}, {"f", 1.5}, {"b", true}, {"n", nullptr}}); },
       R"({"b":true,"f":1.5,"i":3,"n":null,"s":"x"})"},
      {"later key wins", [](Logger& l) { l.Info("m", {{"a", 1}, {"a", 2}}); }, R"({"a":2})"},
      {"logger attribute wins over the message's",
       [](Logger& l) { l.With({{"a", 1}}).Info("m", {{"a", 2}}); }, R"({"a":1})"},
      {"logger attribute inside a group wins too",
       [](Logger& l) { l.WithGroup("g").With({{"a", 1}}).Info("m", {{"a", 2}}); }, R"({"g":{"a":1}})"},
      {"group nests the message's attributes",
       [](Logger& l) { l.WithGroup("g").Info("m", {{"a", 1}}); }, R"({"g":{"a":1}})"},
      {"attributes outside and inside a group",
       [](Logger& l) { l.With({{"top", 1}}).WithGroup("g").WithGroup("h").Info("m", {{"a", 1}}); },
       R"({"g":{"h":{"a":1}},"top":1})"},
      {"empty group name and empty attribute list change nothing",
       [](Logger& l) { l.WithGroup("").With({}).Info("m", {{"a", 1}}); }, R"({"a":1})"},
      {"group without attributes leaves no key", [](Logger& l) { l.WithGroup("g").Info("m"); }, R"({})"},
      {"group value without members leaves no key", [](Logger& l) { l.Info("m", {Group("g", {})}); }, R"({})"},
      {"group whose members resolve to nothing leaves no key",
       [](Logger& l) { l.Info("m", {Group("g", {{"", nullptr}, Group("h", {})})}); }, R"({})"},
      {"empty key and empty value is skipped", [](Logger& l) { l.Info("m", {{"", nullptr}, {"a", 1}}); },
       R"({"a":1})"},
      {"lazy value is resolved", [](Logger& l) { l.Info("m", {{"v", Value::Lazy([] { return Value(7); })}}); },
       R"({"v":7})"},
  };
  for (const auto& c : cases) {
    // A new collector and handler for each case, so entries of one case cannot show up in another.
    Batches batches;
    auto handler = MakeHandler(batches);
    Logger logger(handler);
    c.log(logger);
    ASSERT_TRUE(handler->WriteAll());
    auto all = batches.All();
    // A wrong count ends the whole test, as the next line needs an entry; a wrong value only marks
    // the case and goes on.
    ASSERT_EQ(all.size(), 1u) << c.name;
    EXPECT_EQ(DataOf(all[0]), c.data) << c.name;
  }
}

TEST(BatchHandlerTest, KeepsTimeLevelAndMessage) {
  Batches batches;
  auto handler = MakeHandler(batches);
  // The exact time is unknown, so it is enclosed between two readings of the same clock.
  auto before = std::chrono::system_clock::now();
  Logger(handler).Log(kLevelError, "boom");
  auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(handler->WriteAll());
  auto all = batches.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].level, kLevelError);
  EXPECT_EQ(all[0].message, "boom");
  EXPECT_GE(all[0].time, before);
  EXPECT_LE(all[0].time, after);
}

TEST(BatchHandlerTest, ConcurrentLoggersLoseNothing) {
  Batches batches;
  // 7 does not divide 1000: 142 batches of 7 hold 994 entries, which leaves 6 for the final
  // WriteAll.
  auto handler = MakeHandler(batches, 7);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it. The other captures are references, which hold
    // because the threads are joined before those locals go away.
    threads.emplace_back([&, t] {
      Logger logger = Logger(handler).With({{"thread", t}});
      for (int i = 0; i < 250; ++i) logger.Info("entry");
    });
  }
  for (auto& thread : threads) thread.join();
  // Must come after the joins, or entries logged later would miss the last write.
  ASSERT_TRUE(handler->WriteAll());
  EXPECT_EQ(batches.All().size(), 1000u);
}

}  // namespace
}  // namespace orvell::logs
