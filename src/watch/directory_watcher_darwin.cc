// macOS: kqueue reports only that a directory changed, so each change is
// turned into per-entry events by comparing the directory's listing with the
// previous one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

#include "base/unique_fd.h"
#include "watch/directory_watcher.h"

namespace orvell::watch {
namespace {

// Two of these records for the same name, one from each listing, are compared in Run to choose the
// event kind.
struct EntryState {
  ino_t inode;
  timespec modified;
  mode_t mode;
};

// Takes a snapshot keyed by entry name. A directory that cannot be opened gives an empty map, so
// the next comparison finds all former entries gone.
std::map<std::string, EntryState> List(const std::string& directory) {
  std::map<std::string, EntryState> entries;
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    // An entry that vanishes between readdir and fstatat is left out of the snapshot. A symlink is
    // recorded itself, not its target.
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries[name] = EntryState{status.st_ino, status.st_mtimespec, status.st_mode};
  }
  ::closedir(dir);
  return entries;
}

class KqueueWatcher : public DirectoryWatcher {
 public:
  KqueueWatcher(std::string directory, UniqueFd dir, UniqueFd queue, EventCallback on_event, ErrorCallback on_error)
      : directory_(std::move(directory)),
        dir_(std::move(dir)),
        queue_(std::move(queue)),
        on_event_(std::move(on_event)),
        on_error_(std::move(on_error)),
        known_(List(directory_)) {
    // Started in the constructor body, when every member is initialised, because Run uses the
    // queue, the snapshot and the callbacks.
    thread_ = std::thread([this] { Run(); });
  }
  ~KqueueWatcher() override { Close(); }

  void Close() override {
    // Only the first call signals and joins; a later one, such as the destructor's after an
    // explicit Close, returns here.
    if (closed_.exchange(true)) return;
    struct kevent wake;
    // Triggers the user event with ident 1 that Start registered, which wakes the kevent call in
    // Run that otherwise waits without a timeout.
    EV_SET(&wake, 1, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
    ::kevent(queue_.get(), &wake, 1, nullptr, 0, nullptr);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    while (true) {
      struct kevent event;
      int n = ::kevent(queue_.get(), nullptr, 0, &event, 1, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (on_error_) on_error_(Error::FromErrno(errno).Wrap("watch directory"));
        return;
      }
      if (event.filter == EVFILT_USER) return;
      auto now = List(directory_);
      for (const auto& [name, state] : now) {
        auto old = known_.find(name);
        // A known name with a new inode means the entry was replaced, so it counts as created. The
        // tests run in order: if both time and mode changed, only kWrite is sent.
        if (old == known_.end() || old->second.inode != state.inode) {
          Emit(name, WatchEvent::Kind::kCreate);
        } else if (old->second.modified.tv_sec != state.modified.tv_sec ||
                   old->second.modified.tv_nsec != state.modified.tv_nsec) {
          Emit(name, WatchEvent::Kind::kWrite);
        } else if (old->second.mode != state.mode) {
          Emit(name, WatchEvent::Kind::kChmod);
        }
      }
      // A rename from a to b shows up as kCreate for b, then kRemove for a.
      for (const auto& [name, state] : known_)
        if (!now.count(name)) Emit(name, WatchEvent::Kind::kRemove);
      known_ = std::move(now);
    }
  }

  void Emit(const std::string& name, WatchEvent::Kind kind) {
    if (on_event_) on_event_(WatchEvent{directory_ + "/" + name, kind});
  }

  std::string directory_;
  UniqueFd dir_;
  UniqueFd queue_;
  EventCallback on_event_;
  ErrorCallback on_error_;
  // Must stay declared after directory_, because its initialiser lists that directory. Once the
  // thread runs, only Run touches it, so it needs no lock.
  std::map<std::string, EntryState> known_;
  std::atomic<bool> closed_ = false;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::Start(const std::string& directory,
                                                                  EventCallback on_event, ErrorCallback on_error) {
  UniqueFd dir(::open(directory.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Fail(Error::FromErrno(errno).Wrap("watch " + directory));
  UniqueFd queue(::kqueue());
  if (!queue.valid()) return Fail(Error::FromErrno(errno).Wrap("init directory watcher"));
  struct kevent changes[2];
  // EV_CLEAR resets the event after delivery, so one change does not wake Run again and again.
  // Registering before the constructor takes its snapshot means a change after the snapshot still
  // wakes the thread.
  EV_SET(&changes[0], dir.get(), EVFILT_VNODE, EV_ADD | EV_CLEAR,
         NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME, 0, nullptr);
  EV_SET(&changes[1], 1, EVFILT_USER, EV_ADD | EV_CLEAR, 0, 0, nullptr);
  if (::kevent(queue.get(), changes, 2, nullptr, 0, nullptr) < 0)
    return Fail(Error::FromErrno(errno).Wrap("watch " + directory));
  return std::unique_ptr<DirectoryWatcher>(new KqueueWatcher(directory, std::move(dir), std::move(queue),
                                                             std::move(on_event), std::move(on_error)));
}

}  // namespace orvell::watch
