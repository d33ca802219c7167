// The periodic flush: one call an interval after the latest reset, and none
// after Stop.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "logs/flush_ticker.h"

namespace orvell::logs {
namespace {

using namespace std::chrono_literals;

TEST(FlushTickerTest, TicksAfterTheIntervalAndResetsPostponeIt) {
  // The callback runs on the ticker's thread while the test reads the count, hence the atomic.
  std::atomic<int> ticks{0};
  FlushTicker ticker(300ms, [&](FlushTicker::Cause cause) {
    EXPECT_EQ(cause, FlushTicker::Cause::kInterval);
    ++ticks;
  });
  // Resets keep moving the tick forward.
  for (int i = 0; i < 5; ++i) {
    // Five waits of 100ms add up to 500ms, well past the 300ms interval, so a tick would show up
    // here if a reset did not start the interval anew.
    std::this_thread::sleep_for(100ms);
    ticker.Reset();
  }
  EXPECT_EQ(ticks.load(), 0);
  // Polling up to a generous deadline keeps a slow machine from failing the test.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ticks.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GE(ticks.load(), 1);
}

TEST(FlushTickerTest, APokeRunsOneTickAndTheTicksOwnPokesAreDropped) {
  std::atomic<int> ticks{0};
  // The callback needs the ticker before it is constructed, so it goes through a pointer that is
  // filled in before the first poke. The one-hour interval keeps a timed tick from coming earlier.
  FlushTicker* self = nullptr;
  FlushTicker ticker(1h, [&](FlushTicker::Cause cause) {
    EXPECT_EQ(cause, FlushTicker::Cause::kPoke);
    ++ticks;
    self->Poke();  // as a tick that hands itself more work does
  });
  self = &ticker;
  ticker.Poke();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ticks.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Leaves time for a second tick to appear if the poke made inside the callback had been kept.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks.load(), 1);
}

TEST(FlushTickerTest, StopEndsTheTaskAndIsIdempotent) {
  std::atomic<int> ticks{0};
  FlushTicker ticker(50ms, [&](FlushTicker::Cause) { ++ticks; });
  ticker.Stop();
  // Ticks before Stop are allowed, so the count is taken afterwards and compared after 200ms, four
  // intervals later.
  int after_stop = ticks.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ticks.load(), after_stop);
  ticker.Stop();
}

TEST(FlushTickerTest, TheTaskLeavesProcessSignalsToOtherThreads) {
  // -1 stands for no tick yet, so the loop below can tell waiting from a result of 0 or 1.
  std::atomic<int> blocked{-1};
  FlushTicker ticker(10ms, [&](FlushTicker::Cause) {
    sigset_t mask;
    // With a null new set the call changes nothing and just reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    blocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 ? 1 : 0;
  });
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (blocked.load() == -1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(blocked.load(), 1);
  // The creating thread's own mask is left as it was.
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGTERM), 0);
}

}  // namespace
}  // namespace orvell::logs
