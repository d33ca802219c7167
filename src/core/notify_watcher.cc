/*
 * Turns committed settings and collection changes into short-lived marker files, and turns other
 * processes' markers into reloads. Hook handlers call Announce after a successful change; the
 * directory watcher calls OnEvent, which records the file name and a deadline; the timer thread
 * waits for that deadline and then calls reload. The mutex mu_ guards the state these threads
 * share: the watcher pointer, the stop flag, the pending name and the deadline. Start comes after
 * a successful bootstrap, and Close joins the timer thread, so it has to run before the object
 * goes away.
 */
#include "core/notify_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "collections/collection.h"
#include "db/model.h"
#include "hook/events.h"
#include "watch/directory_watcher.h"

namespace orvell {

namespace {

// Long enough to fold a burst of markers into one reload, as each new event restarts the wait.
constexpr auto kDebounce = std::chrono::milliseconds(50);
constexpr std::string_view kHookId = "__klNotifyWatcherSystemHook__";

// Makes the tag that tells this process's markers from those of others: "@" plus ten characters.
// The alphabet has 26 + 26 + 10 = 62 characters, so the remainder stays within 0 to 61 and never
// picks the terminating zero.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random{std::random_device{}()};
  std::string suffix = "@";
  for (int i = 0; i < 10; ++i) suffix.push_back(kAlphabet[random() % 62]);
  return suffix;
}

}  // namespace

class NotifyWatcher {
 public:
  explicit NotifyWatcher(NotifyTarget target) : target_(std::move(target)), suffix_(RandomSuffix()) {}
  ~NotifyWatcher() { Close(); }

  std::string Dir() const { return (std::filesystem::path(target_.data_dir()) / ".notify").string(); }

  void Start() {
    // A restart has to end the earlier timer thread first, because assigning to a std::thread that
    // is still joinable terminates the program.
    Close();
    std::string dir = Dir();
    // An existing directory is fine, as another process sharing the data directory may have
    // created it. Other failures are only reported: the application goes on without a watcher, and
    // Announce then does nothing.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      target_.warn("Notify dir watcher failure.", Error::FromErrno(errno).Wrap("failed to create a notify dir"));
      return;
    }
    auto watcher = watch::DirectoryWatcher::Start(dir, [this](const watch::WatchEvent& event) { OnEvent(event); });
    if (!watcher) {
      target_.warn("Notify dir watcher failure.", watcher.error().Wrap("unable to watch notify dir"));
      return;
    }
    // The new timer thread locks mu_ first, so it waits until this function returns and sees
    // stopping_ as false.
    std::lock_guard lock(mu_);
    watcher_ = std::move(*watcher);
    stopping_ = false;
    timer_ = std::thread([this] { RunTimer(); });
  }

  // Can be called repeatedly, also before Start: the moved-from pointer is null and the thread is
  // then not joinable.
  void Close() {
    std::unique_ptr<watch::DirectoryWatcher> watcher;
    {
      std::lock_guard lock(mu_);
      watcher = std::move(watcher_);
      // The flag is set under the mutex so that the timer thread cannot check it, miss the
      // notification and then sleep for good. The watcher is closed after the lock is released,
      // since a callback still inside OnEvent needs the same mutex.
      stopping_ = true;
    }
    if (watcher) watcher->Close();
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  bool Running() {
    std::lock_guard lock(mu_);
    return watcher_ != nullptr;
  }

  // Announces a change of `what` ("settings" or "collections") to the others.
  void Announce(std::string_view what) {
    // Without a watcher there may be no directory to write to, so nothing is announced.
    if (!Running()) return;
    std::string file = (std::filesystem::path(Dir()) / (std::string(what) + suffix_)).string();
    // The name carries the whole message and the file stays empty. It is removed right away, so
    // the next change creates it anew and causes a new event.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      target_.warn("Failed to write watcher file", Error::FromErrno(errno));
      return;
    }
    ::close(fd);
    ::unlink(file.c_str());
  }

  // Clears markers of this process that are still on disk; a file that is already gone is no
  // error.
  void RemoveMarkers() {
    for (const char* what : {"settings", "collections"}) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(Dir()) / (what + suffix_), ignored);
    }
  }

 private:
  void OnEvent(const watch::WatchEvent& event) {
    // Removals are skipped because each marker is also deleted by its writer and would otherwise
    // count twice. Names ending in this process's own suffix are skipped because it already has
    // the change it announced.
    if (event.kind == watch::WatchEvent::Kind::kRemove || event.path.ends_with(suffix_)) return;
    if (!target_.is_bootstrapped()) return;
    std::string name = std::filesystem::path(event.path).filename().string();
    {
      std::lock_guard lock(mu_);
      pending_ = name;
      deadline_ = std::chrono::steady_clock::now() + kDebounce;
    }
    wake_.notify_all();
  }

  // Fires 50 ms after the latest event; a newer event pushes it back.
  void RunTimer() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // A wake-up before the deadline means a newer event, a stop or a spurious wake, so the loop
      // starts over and reads the state again. The clock is checked after a timeout as well,
      // because OnEvent may have moved the deadline before this thread got the mutex back.
      if (wake_.wait_until(lock, deadline_) != std::cv_status::timeout) continue;
      if (std::chrono::steady_clock::now() < deadline_) continue;
      std::string name = std::exchange(pending_, std::string());
      // The reload runs without the mutex, so OnEvent can record further markers and Running can
      // answer in the meantime. The pending name was taken out before, so a marker that arrives
      // now is kept for the next round.
      lock.unlock();
      if (name.starts_with("settings@")) target_.reload("settings");
      if (name.starts_with("collections@")) target_.reload("collections");
      lock.lock();
    }
  }

  NotifyTarget target_;
  std::string suffix_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::unique_ptr<watch::DirectoryWatcher> watcher_;
  std::thread timer_;
  bool stopping_ = true;
  std::string pending_;
  std::chrono::steady_clock::time_point deadline_;
};

void CloseNotifyWatcher(NotifyWatcher& watcher) { watcher.Close(); }

std::shared_ptr<NotifyWatcher> NewNotifyWatcher(NotifyTarget target) {
  return std::make_shared<NotifyWatcher>(std::move(target));
}

void BindNotifyWatcher(AppHooks& hooks, std::shared_ptr<NotifyWatcher> watcher) {
  std::weak_ptr<NotifyWatcher> weak = watcher;
  // The rest of the bootstrap chain runs first, and watching starts only if it succeeded.
  hooks.OnBootstrap().Bind(Handler<BootstrapEvent>{[weak](BootstrapEvent& event) -> Result<void> {
                                                     auto done = event.Next();
                                                     if (done) {
                                                       if (auto w = weak.lock()) w->Start();
                                                     }
                                                     return done;
                                                   },
                                                   std::string(kHookId), -998});
  // Stopping comes before the rest of the chain, so no reload can run while later handlers shut
  // the application down.
  hooks.OnTerminate().Bind(Handler<TerminateEvent>{[weak](TerminateEvent& event) -> Result<void> {
                                                     if (auto w = weak.lock()) {
                                                       w->Close();
                                                       w->RemoveMarkers();
                                                     }
                                                     return event.Next();
                                                   },
                                                   std::string(kHookId), -998});
  // Other rows of "_params" are ignored. The announcement follows event.Next(), so a failing chain
  // announces nothing.
  auto settings_saved = [weak](ModelEvent& event) -> Result<void> {
    auto done = event.Next();
    if (done && event.model != nullptr && event.model->TableName() == "_params" && event.model->PK() == "settings") {
      if (auto w = weak.lock()) w->Announce("settings");
    }
    return done;
  };
  hooks.ModelAfterCreateSuccessHook().Bind(Handler<ModelEvent>{settings_saved, std::string(kHookId), 999});
  hooks.ModelAfterUpdateSuccessHook().Bind(Handler<ModelEvent>{settings_saved, std::string(kHookId), 999});
  auto collections_changed = [weak](CollectionEvent& event) -> Result<void> {
    auto done = event.Next();
    if (done) {
      if (auto w = weak.lock()) w->Announce("collections");
    }
    return done;
  };
  hooks.CollectionAfterCreateSuccessHook().Bind(Handler<CollectionEvent>{collections_changed, std::string(kHookId), 999});
  hooks.CollectionAfterUpdateSuccessHook().Bind(Handler<CollectionEvent>{collections_changed, std::string(kHookId), 999});
  hooks.CollectionAfterDeleteSuccessHook().Bind(Handler<CollectionEvent>{collections_changed, std::string(kHookId), 999});
}

}  // namespace orvell
