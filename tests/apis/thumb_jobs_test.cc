// The thumbnail limits: one generation per path among concurrent callers,
// at most the configured number at once, bounded waits, and remembered
// permanent failures.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apis/thumb_jobs.h"

namespace orvell {
namespace {

using namespace std::chrono_literals;

// All ten calls must succeed although only one of them runs the body, so a waiting caller has to
// receive the result of the run it waited for.
TEST(ThumbJobsTest, ConcurrentRequestsForOnePathGenerateOnce) {
  ThumbJobs jobs(4, 10s);
  std::atomic<int> runs{0};
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 10; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      return jobs
          .Run(Context(), "c/r/thumbs_a.png/100x100_a.png",
               [&]() -> Result<void> {
                 ++runs;
                 // Holds the generation open long enough for the other callers to arrive while it
                 // is still running.
                 std::this_thread::sleep_for(200ms);
                 return {};
               },
               "permanent")
          .has_value();
    }));
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThumbJobsTest, AtMostTheWorkerLimitRunsAtOnce) {
  ThumbJobs jobs(2, 10s);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the tasks run. It makes
    // eight distinct paths, so only the worker limit can hold a call back, not the sharing of one
    // path.
    callers.push_back(std::async(std::launch::async, [&, i] {
      (void)jobs.Run(Context(), "path" + std::to_string(i),
                     [&]() -> Result<void> {
                       int now = ++running;
                       int seen = peak.load();
                       // Raises the peak without losing a concurrent update: a failed exchange
                       // reloads `seen`, and the loop ends once the peak is at least `now`. With
                       // now 2 and seen 1 it stores 2; if another task stored 2 first, it stops.
                       while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                       }
                       std::this_thread::sleep_for(50ms);
                       --running;
                       return {};
                     },
                     "permanent");
    }));
  }
  for (auto& caller : callers) caller.get();
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
}

TEST(ThumbJobsTest, WaitsEndWithTheTimeoutOrTheRequest) {
  ThumbJobs jobs(1, 1s);
  std::promise<void> release;
  auto holder = std::async(std::launch::async, [&] {
    return jobs.Run(Context(), "busy", [&]() -> Result<void> {
      release.get_future().wait();
      return {};
    }, "permanent");
  });
  // Gives the holder time to take the only slot; otherwise "other" could run first and succeed.
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  auto timed_out = jobs.Run(Context(), "other", []() -> Result<void> { return {}; }, "permanent");
  EXPECT_FALSE(timed_out);
  // The limit is 1 s; checking for 900 ms leaves some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);

  // Cancelled before the call and while the slot is still taken, so this refusal comes from the
  // request's own context.
  Context cancelled = Context().WithCancel();
  cancelled.Cancel();
  EXPECT_FALSE(jobs.Run(cancelled, "third", []() -> Result<void> { return {}; }, "permanent"));
  // Must come before the holder's result is read, since its body blocks until the promise is set.
  release.set_value();
  EXPECT_TRUE(holder.get());
}

TEST(ThumbJobsTest, PermanentFailuresAreRemembered) {
  ThumbJobs jobs(2, 10s);
  int runs = 0;
  auto fail = [&]() -> Result<void> {
    ++runs;
    return Fail("too large");
  };
  // The failure message equals the last argument, which marks it as permanent: the second call
  // fails without running the body.
  EXPECT_FALSE(jobs.Run(Context(), "bomb", fail, "too large"));
  EXPECT_FALSE(jobs.Run(Context(), "bomb", fail, "too large"));
  EXPECT_EQ(runs, 1);
  // Other failures may succeed later, so they are tried again.
  int transient = 0;
  // Fails with a message other than the permanent one on the first call and succeeds on the
  // second, so the second result shows that the body ran again.
  auto flaky = [&]() -> Result<void> {
    if (++transient == 1) return Fail("disk full");
    return {};
  };
  EXPECT_FALSE(jobs.Run(Context(), "flaky", flaky, "too large"));
  EXPECT_TRUE(jobs.Run(Context(), "flaky", flaky, "too large"));
}

}  // namespace
}  // namespace orvell
