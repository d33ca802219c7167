/*
 * Turns the kernel's inotify records for one directory into WatchEvent callbacks. Start opens the
 * inotify descriptor, adds the watch and creates an eventfd, then hands both descriptors to the
 * watcher, whose thread polls them together. Records are read in batches and passed on in the
 * order they arrive. Close makes the eventfd readable to end the thread, then joins it.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/unique_fd.h"
#include "watch/directory_watcher.h"

namespace orvell::watch {
namespace {

// One save can raise both IN_MODIFY and IN_CLOSE_WRITE, so a callback may see several kWrite
// events for it.
constexpr uint32_t kMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// The first matching test wins. A rename inside the directory arrives as two records:
// IN_MOVED_FROM gives kRename for the old name, IN_MOVED_TO gives kCreate for the new one.
WatchEvent::Kind KindOf(uint32_t mask) {
  if (mask & IN_CREATE) return WatchEvent::Kind::kCreate;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return WatchEvent::Kind::kRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) return WatchEvent::Kind::kRename;
  if (mask & IN_MOVED_TO) return WatchEvent::Kind::kCreate;
  if (mask & IN_ATTRIB) return WatchEvent::Kind::kChmod;
  return WatchEvent::Kind::kWrite;
}

class InotifyWatcher : public DirectoryWatcher {
 public:
  InotifyWatcher(std::string directory, UniqueFd inotify, UniqueFd wake, EventCallback on_event,
                 ErrorCallback on_error)
      : directory_(std::move(directory)),
        inotify_(std::move(inotify)),
        wake_(std::move(wake)),
        on_event_(std::move(on_event)),
        on_error_(std::move(on_error)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~InotifyWatcher() override { Close(); }

  void Close() override {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    alignas(inotify_event) char buffer[16384];
    while (true) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Report(Error::FromErrno(errno).Wrap("watch directory"));
        return;
      }
      // Checked before the inotify descriptor, so Close takes effect even when events are waiting;
      // those are dropped.
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        Report(Error::FromErrno(errno).Wrap("watch directory"));
        return;
      }
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // Records vary in length: a 16-byte header with len 16 advances 32 bytes. Advancing before
        // the mask tests lets each continue below reach the next record.
        at += sizeof(inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          Report(Error("watch directory: event queue overflow"));
          continue;
        }
        // Sent when the watch itself has ended; it describes no change to an entry.
        if (event->mask & IN_IGNORED) continue;
        std::string path = directory_;
        // len is 0 when the event concerns the directory itself, and the path then stays the
        // directory. The name is padded with NULs, which building from a C string drops.
        if (event->len > 0) path += "/" + std::string(event->name);
        if (on_event_) on_event_(WatchEvent{std::move(path), KindOf(event->mask)});
      }
    }
  }

  void Report(const Error& error) {
    if (on_error_) on_error_(error);
  }

  std::string directory_;
  UniqueFd inotify_;
  UniqueFd wake_;
  EventCallback on_event_;
  ErrorCallback on_error_;
  std::atomic<bool> closed_ = false;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::Start(const std::string& directory,
                                                                  EventCallback on_event, ErrorCallback on_error) {
  UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!inotify.valid()) return Fail(Error::FromErrno(errno).Wrap("init directory watcher"));
  // IN_ONLYDIR makes this fail for a path that is not a directory.
  if (::inotify_add_watch(inotify.get(), directory.c_str(), kMask | IN_ONLYDIR) < 0)
    return Fail(Error::FromErrno(errno).Wrap("watch " + directory));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) return Fail(Error::FromErrno(errno).Wrap("init directory watcher"));
  return std::unique_ptr<DirectoryWatcher>(new InotifyWatcher(directory, std::move(inotify), std::move(wake),
                                                              std::move(on_event), std::move(on_error)));
}

}  // namespace orvell::watch
