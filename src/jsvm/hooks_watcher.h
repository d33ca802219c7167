#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "watch/directory_watcher.h"

namespace orvell::jsvm {

// Watches the hooks directory and every directory below it, also those made
// later (except those whose name begins with "." or is "node_modules", with
// their subtrees) and
// calls `on_change` with the path of the last change once no change has
// come for `delay`, so a burst of saves gives one call.
class HooksWatcher {
 public:
  using OnChange = std::function<void(const std::string& path)>;
  using OnError = std::function<void(const Error& error)>;

  // A missing directory gives no watcher (null) and no error.
  static Result<std::unique_ptr<HooksWatcher>> Start(const std::string& dir, std::chrono::milliseconds delay,
                                                     OnChange on_change, OnError on_error);
  ~HooksWatcher();

  // Stops watching and drops a pending call. Safe from `on_change` itself.
  void Close();

 private:
  HooksWatcher(std::chrono::milliseconds delay, OnChange on_change, OnError on_error);
  Result<void> Watch(const std::filesystem::path& dir);
  void WatchNew(const std::filesystem::path& path);
  void Changed(const watch::WatchEvent& event);
  void Run();

  std::chrono::milliseconds delay_;
  OnChange on_change_;
  OnError on_error_;
  // Guards the watcher list only: a watcher's callback may add to it while
  // Close waits for that callback to end.
  std::mutex watchers_mu_;
  std::vector<std::unique_ptr<watch::DirectoryWatcher>> watchers_;
  // Closed ones, kept until the object goes (a callback may still be
  // returning from one when Close is called from another thread).
  std::vector<std::unique_ptr<watch::DirectoryWatcher>> closed_watchers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::string last_path_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace orvell::jsvm
