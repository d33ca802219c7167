#pragma once

#include <chrono>
#include <condition_variable>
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

// Watches the hooks directory and every directory below it (except those
// whose name begins with "." or is "node_modules", with their subtrees) and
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
  HooksWatcher(std::chrono::milliseconds delay, OnChange on_change);
  void Changed(const std::string& path);
  void Run();

  std::chrono::milliseconds delay_;
  OnChange on_change_;
  std::vector<std::unique_ptr<watch::DirectoryWatcher>> watchers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::string last_path_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace orvell::jsvm
