#include "httpserver/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace orvell::http {
namespace {

using namespace std::chrono_literals;

// Jobs beyond the eager threads wait for a running one, but a job stuck
// behind handlers that block still gets a thread of its own.
TEST(WorkerPoolTest, JobsBehindBlockedHandlersStillRun) {
  WorkerPool pool(/*threads=*/3, /*eager=*/1, /*patience=*/std::chrono::microseconds(500));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::promise<void> second_ran;
  pool.Post([&] {
    first_started.set_value();
    released.wait();
  });
  ASSERT_EQ(first_started.get_future().wait_for(5s), std::future_status::ready);
  pool.Post([&] { second_ran.set_value(); });
  EXPECT_EQ(second_ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

TEST(WorkerPoolTest, JoinRunsEverythingQueued) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(2, 2);
    for (int i = 0; i < 1000; ++i) pool.Post([&] { ran.fetch_add(1); });
    pool.Join();
    pool.Join();  // idempotent
  }
  EXPECT_EQ(ran.load(), 1000);
}

// After a quiet spell the watcher sleeps; a job queued behind a blocked one
// must wake it again.
TEST(WorkerPoolTest, WatcherWakesAfterAQuietSpell) {
  WorkerPool pool(2, 1, std::chrono::microseconds(500));
  std::this_thread::sleep_for(100ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second_ran;
  pool.Post([&] { released.wait(); });
  pool.Post([&] { second_ran.set_value(); });
  EXPECT_EQ(second_ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

// A handler that declares its wait (ScopedBlocking) gives its place to
// queued jobs at once: with a patience far beyond the test's deadlines only
// that can let the others run.
TEST(WorkerPoolTest, DeclaredWaitsLetQueuedAndNewJobsRunAtOnce) {
  WorkerPool pool(3, 1, std::chrono::microseconds(std::chrono::seconds(60)));
  std::promise<void> go;
  std::shared_future<void> went = go.get_future().share();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> queued_ran;
  std::promise<void> later_ran;
  std::promise<void> started;
  pool.Post([&] {
    started.set_value();
    went.wait();
    ScopedBlocking blocking;
    released.wait();
  });
  ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);
  pool.Post([&] { queued_ran.set_value(); });
  go.set_value();
  EXPECT_EQ(queued_ran.get_future().wait_for(5s), std::future_status::ready);
  pool.Post([&] { later_ran.set_value(); });
  EXPECT_EQ(later_ran.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
  ScopedBlocking outside;  // not a pool thread: nothing happens
}

}  // namespace
}  // namespace orvell::http
