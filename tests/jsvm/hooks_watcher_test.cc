/*
 * Runs a watcher on a temporary directory and checks which file changes reach its callback. The
 * callback appends paths to a shared list under a mutex and signals a condition variable, while
 * the test thread waits for the list to outgrow a count it noted before the change. A pause comes
 * before each such count is noted, so that late reports of one step are not mistaken for the next.
 */
#include "jsvm/hooks_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "support/temp_dir.h"

namespace orvell::jsvm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the watcher's calls.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> paths;

  // Waits (generously) for a call after the first `seen`.
  bool WaitBeyond(size_t seen) {
    std::unique_lock lock(mu);
    // The predicate is tested before sleeping, so a call that arrived ahead of the wait still
    // counts.
    return cv.wait_for(lock, 10s, [&] { return paths.size() > seen; });
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return paths.size();
  }
};

TEST(HooksWatcherTest, DirectoriesMadeAfterTheStartAreWatchedToo) {
  testing::TempDir dir;
  Calls calls;
  auto started = HooksWatcher::Start(
      dir.path().string(), 20ms,
      [&](const std::string& path) {
        std::lock_guard lock(calls.mu);
        calls.paths.push_back(path);
        calls.cv.notify_all();
      },
      nullptr);
  ASSERT_TRUE(started && *started);

  fs::create_directories(dir / "lib" / "deep");
  ASSERT_TRUE(calls.WaitBeyond(0));
  std::this_thread::sleep_for(200ms);
  size_t seen = calls.Count();
  std::ofstream(dir / "lib" / "deep" / "helper.js") << "module.exports = 1;";
  ASSERT_TRUE(calls.WaitBeyond(seen)) << "no change seen in a directory made after the start";
  {
    std::lock_guard lock(calls.mu);
    EXPECT_EQ(fs::path(calls.paths.back()).filename(), "helper.js");
  }

  // A new node_modules directory is a change itself, but what goes on
  // inside it is not watched.
  fs::create_directories(dir / "node_modules" / "dep");
  ASSERT_TRUE(calls.WaitBeyond(calls.Count() - 1));
  std::this_thread::sleep_for(200ms);
  seen = calls.Count();
  std::ofstream(dir / "node_modules" / "dep" / "index.js") << "module.exports = 2;";
  std::this_thread::sleep_for(300ms);
  // Nothing signals that a call will not come, so the test allows it a fixed time and then
  // compares counts.
  EXPECT_EQ(calls.Count(), seen);
  (*started)->Close();
}

}  // namespace
}  // namespace orvell::jsvm
