/*
 * Exercises the watcher against a real temporary directory. Its callbacks feed Recorder, which
 * guards the event list with a mutex and wakes waiters, so the test blocks until an expected event
 * shows up instead of relying on a fixed delay.
 */
#include "watch/directory_watcher.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvell::watch {
namespace {

namespace fs = std::filesystem;

class Recorder {
 public:
  void Add(const WatchEvent& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
    cv_.notify_all();
  }
  // Waits until an event of `kind` for `path` arrives (or a few seconds pass).
  bool WaitFor(const std::string& path, WatchEvent::Kind kind) {
    std::unique_lock lock(mu_);
    // The predicate rescans the whole history, so an event that arrived before the call still
    // counts and unrelated events are skipped. wait_for releases the mutex while sleeping, which
    // lets Add append.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const auto& event : events_)
        if (event.path == path && event.kind == kind) return true;
      return false;
    });
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<WatchEvent> events_;
};

TEST(DirectoryWatcherTest, ReportsCreatedChangedAndRemovedEntries) {
  testing::TempDir dir;
  // Declared before the watcher and so destroyed after it, because the callback holds a reference
  // to it.
  Recorder recorder;
  auto watcher = DirectoryWatcher::Start(dir.path().string(), [&](const WatchEvent& event) { recorder.Add(event); });
  ASSERT_TRUE(watcher) << watcher.error().message();

  std::string marker = (dir / "settings@abc").string();
  std::ofstream(marker) << "";
  EXPECT_TRUE(recorder.WaitFor(marker, WatchEvent::Kind::kCreate));
  std::ofstream(marker, std::ios::app) << "x";
  EXPECT_TRUE(recorder.WaitFor(marker, WatchEvent::Kind::kWrite));
  fs::remove(marker);
  EXPECT_TRUE(recorder.WaitFor(marker, WatchEvent::Kind::kRemove));

  (*watcher)->Close();
  // Taken once Close has returned; the short sleep below gives a late callback time to show up as
  // a higher count.
  std::size_t seen = recorder.Count();
  std::ofstream(dir / "after-close") << "";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder.Count(), seen) << "no callback after Close";
}

TEST(DirectoryWatcherTest, FailsForAMissingDirectory) {
  auto watcher = DirectoryWatcher::Start("/nonexistent/dir", nullptr);
  ASSERT_FALSE(watcher);
  EXPECT_EQ(watcher.error().message(), "watch /nonexistent/dir: no such file or directory");
}

}  // namespace
}  // namespace orvell::watch
