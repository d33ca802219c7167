#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

#include "hook/app_hooks.h"

namespace orvell {

// Lets several processes that share one data directory follow each other's
// settings and collection changes: after a change this process writes and
// removes a marker file ("settings@<suffix>", "collections@<suffix>") in the
// data directory's ".notify" directory; the others watch that directory and
// reload their settings or collections cache, 50 ms after the last marker of
// a burst. Bound once by the application (the hooks hold it weakly).
class NotifyWatcher;

void BindNotifyWatcher(AppHooks& hooks, std::shared_ptr<NotifyWatcher> watcher);
// Stops watching; no reload runs after it returns.
void CloseNotifyWatcher(NotifyWatcher& watcher);

// The watcher of one application, made with the directory-reading callbacks
// it needs from it.
struct NotifyTarget {
  std::function<std::string()> data_dir;
  std::function<bool()> is_bootstrapped;
  std::function<void(std::string_view what)> reload;  // "settings" or "collections"
  std::function<void(std::string_view message, const Error& error)> warn;
};

std::shared_ptr<NotifyWatcher> NewNotifyWatcher(NotifyTarget target);

}  // namespace orvell
