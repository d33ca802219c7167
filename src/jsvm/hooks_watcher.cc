#include "jsvm/hooks_watcher.h"

#include <filesystem>

namespace orvell::jsvm {

namespace fs = std::filesystem;

namespace {

bool Skipped(const fs::path& dir) {
  std::string name = dir.filename().string();
  return name.starts_with(".") || name == "node_modules";
}

}  // namespace

HooksWatcher::HooksWatcher(std::chrono::milliseconds delay, OnChange on_change)
    : delay_(delay), on_change_(std::move(on_change)) {}

Result<std::unique_ptr<HooksWatcher>> HooksWatcher::Start(const std::string& dir, std::chrono::milliseconds delay,
                                                          OnChange on_change, OnError on_error) {
  std::error_code ec;
  fs::path root(dir);
  if (!fs::exists(root, ec)) return std::unique_ptr<HooksWatcher>();
  if (fs::is_symlink(root, ec)) {
    root = fs::canonical(root, ec);
    if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("failed to resolve hooksDir symlink"));
  }
  std::vector<fs::path> dirs{root};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    if (Skipped(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    dirs.push_back(it->path());
  }
  if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("list hooks directories"));

  std::unique_ptr<HooksWatcher> watcher(new HooksWatcher(delay, std::move(on_change)));
  HooksWatcher* self = watcher.get();
  for (const auto& path : dirs) {
    auto started = watch::DirectoryWatcher::Start(
        path.string(), [self](const watch::WatchEvent& event) { self->Changed(event.path); }, on_error);
    if (!started) {
      watcher->Close();
      return std::unexpected(started.error());
    }
    watcher->watchers_.push_back(std::move(*started));
  }
  watcher->thread_ = std::thread([self] { self->Run(); });
  return watcher;
}

HooksWatcher::~HooksWatcher() {
  Close();
  if (thread_.joinable()) thread_.join();
}

void HooksWatcher::Changed(const std::string& path) {
  std::lock_guard lock(mu_);
  if (closed_) return;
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
  for (auto& watcher : watchers_) watcher->Close();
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
    if (closed_ || !due_ || std::chrono::steady_clock::now() < *due_) continue;
    due_.reset();
    std::string path = last_path_;
    lock.unlock();
    on_change_(path);
    lock.lock();
  }
}

}  // namespace orvell::jsvm
