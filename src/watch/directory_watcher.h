#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace orvell::watch {

// One change seen in a watched directory.
struct WatchEvent {
  enum class Kind { kCreate, kWrite, kRemove, kRename, kChmod };
  std::string path;  // the watched directory joined with the entry's name
  Kind kind;
};

// Watches the entries of one directory (not its subdirectories) on a
// background thread and reports each change. The callbacks run on that
// thread; they must not destroy the watcher.
class DirectoryWatcher {
 public:
  using EventCallback = std::function<void(const WatchEvent&)>;
  using ErrorCallback = std::function<void(const Error&)>;

  virtual ~DirectoryWatcher() = default;

  // Stops watching; no callback runs after it returns. Safe to call twice.
  virtual void Close() = 0;

  // Starts watching `directory`. Linux uses inotify; macOS kqueue.
  static Result<std::unique_ptr<DirectoryWatcher>> Start(const std::string& directory, EventCallback on_event,
                                                         ErrorCallback on_error = nullptr);
};

}  // namespace orvell::watch
