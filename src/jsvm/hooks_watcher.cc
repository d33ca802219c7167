/*
 * Debounces file changes into single calls on a worker thread. Start lists the directories, opens
 * one DirectoryWatcher for each and then starts Run; events reach Changed, which moves the
 * deadline due_ and notifies cv_, and Run calls on_change_ once that deadline passes. The
 * deadline, last path and closed_ are shared under mu_, while the watcher list has its own mutex.
 * Where both are held, watchers_mu_ is taken first.
 */
#include "jsvm/hooks_watcher.h"

#include <filesystem>

namespace orvell::jsvm {

namespace fs = std::filesystem;

namespace {

bool Skipped(const fs::path& dir) {
  std::string name = dir.filename().string();
  return name.starts_with(".") || name == "node_modules";
}

// `root` and every directory below it that is watched, skipping symbolic
// links and the skipped names with their subtrees.
Result<std::vector<fs::path>> WatchedDirectories(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> dirs{root};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    // disable_recursion_pending keeps the next increment from entering this directory, so nothing
    // below it is listed either.
    if (Skipped(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    dirs.push_back(it->path());
  }
  if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("list hooks directories"));
  return dirs;
}

}  // namespace

HooksWatcher::HooksWatcher(std::chrono::milliseconds delay, OnChange on_change, OnError on_error)
    : delay_(delay), on_change_(std::move(on_change)), on_error_(std::move(on_error)) {}

Result<std::unique_ptr<HooksWatcher>> HooksWatcher::Start(const std::string& dir, std::chrono::milliseconds delay,
                                                          OnChange on_change, OnError on_error) {
  std::error_code ec;
  fs::path root(dir);
  if (!fs::exists(root, ec)) return std::unique_ptr<HooksWatcher>();
  // Only the root may be a symbolic link; links below it are left out by WatchedDirectories.
  if (fs::is_symlink(root, ec)) {
    root = fs::canonical(root, ec);
    if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("failed to resolve hooksDir symlink"));
  }
  auto dirs = WatchedDirectories(root);
  if (!dirs) return std::unexpected(dirs.error());

  std::unique_ptr<HooksWatcher> watcher(new HooksWatcher(delay, std::move(on_change), std::move(on_error)));
  for (const auto& path : *dirs) {
    if (auto added = watcher->Watch(path); !added) {
      watcher->Close();
      return std::unexpected(added.error());
    }
  }
  // The thread starts last. An event that came earlier has already set due_, which Run reads
  // before its first wait, so it is not lost.
  HooksWatcher* self = watcher.get();
  watcher->thread_ = std::thread([self] { self->Run(); });
  return watcher;
}

HooksWatcher::~HooksWatcher() {
  Close();
  if (thread_.joinable()) thread_.join();
}

Result<void> HooksWatcher::Watch(const fs::path& dir) {
  auto started = watch::DirectoryWatcher::Start(
      dir.string(), [this](const watch::WatchEvent& event) { Changed(event); }, on_error_);
  if (!started) return std::unexpected(started.error());
  std::unique_lock lock(watchers_mu_);
  bool closed = false;
  {
    // closed_ is read while watchers_mu_ is held, and Close sets it before taking that mutex. So
    // either Close finds the new watcher in the list, or this call sees closed_ and closes the
    // watcher itself.
    std::lock_guard state(mu_);
    closed = closed_;
  }
  if (!closed) {
    watchers_.push_back(std::move(*started));
    return {};
  }
  lock.unlock();
  (*started)->Close();
  return {};
}

// A directory made after the start (or moved in) is watched from now on,
// with what it already holds.
void HooksWatcher::WatchNew(const fs::path& path) {
  std::error_code ec;
  if (Skipped(path) || fs::is_symlink(fs::symlink_status(path, ec)) || !fs::is_directory(path, ec)) return;
  auto dirs = WatchedDirectories(path);
  if (!dirs) {
    if (on_error_) on_error_(dirs.error());
    return;
  }
  for (const auto& dir : *dirs) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
    }
    // Unlike in Start, a directory that fails is reported and the remaining ones are still tried.
    if (auto added = Watch(dir); !added && on_error_) on_error_(added.error());
  }
}

void HooksWatcher::Changed(const watch::WatchEvent& event) {
  // This runs before mu_ is taken, because WatchNew and Watch lock it themselves and the mutex is
  // not recursive.
  if (event.kind == watch::WatchEvent::Kind::kCreate || event.kind == watch::WatchEvent::Kind::kRename) {
    WatchNew(event.path);
  }
  const std::string& path = event.path;
  std::lock_guard lock(mu_);
  if (closed_) return;
  // Each event replaces the deadline: with a delay of 50 ms, events at 0, 30 and 60 ms leave it at
  // 110 ms.
  due_ = std::chrono::steady_clock::now() + delay_;
  last_path_ = path;
  cv_.notify_all();
}

void HooksWatcher::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    due_.reset();
    cv_.notify_all();
  }
  // The list is swapped out so that the watchers are closed without holding watchers_mu_, which a
  // callback still running may need in Watch.
  std::vector<std::unique_ptr<watch::DirectoryWatcher>> watchers;
  {
    std::lock_guard lock(watchers_mu_);
    watchers.swap(watchers_);
  }
  for (auto& watcher : watchers) watcher->Close();
  {
    std::lock_guard lock(watchers_mu_);
    for (auto& watcher : watchers) closed_watchers_.push_back(std::move(watcher));
  }
  // Called from the change callback (a restart terminates the application):
  // the thread ends by itself once the callback returns.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
}

void HooksWatcher::Run() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (!due_) {
      cv_.wait(lock);
      continue;
    }
    if (cv_.wait_until(lock, *due_) == std::cv_status::no_timeout) continue;
    // Between the timeout and getting the lock back, Changed may have moved the deadline or Close
    // cleared it, so all is checked again.
    if (closed_ || !due_ || std::chrono::steady_clock::now() < *due_) continue;
    due_.reset();
    std::string path = last_path_;
    // on_change_ runs unlocked so that it can call Close, and so that new events can set the next
    // deadline meanwhile.
    lock.unlock();
    on_change_(path);
    lock.lock();
  }
}

}  // namespace orvell::jsvm
