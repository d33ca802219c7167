#include "workspace/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.h"
#include "workspace/safe_open.h"

namespace orvell::workspace {
namespace {

// Descriptors kept open for the deepest levels of the walk. Shallower levels
// are reopened by name from the starting directory when the walk climbs back
// to them, each step again a no-follow open of a real directory.
constexpr std::size_t kHeldDescriptors = 32;

struct Level {
  std::string name;                  // name in the parent level
  UniqueFd fd;                       // may be closed to stay within the window
  std::vector<std::string> pending;  // entries not yet removed
};

Result<std::vector<std::string>> ListEntries(int dir_fd) {
  int copy = ::dup(dir_fd);
  if (copy < 0) return FailErrno(errno);
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return Fail("could not open workspace directory");
  }
  ::rewinddir(stream);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int read_error = errno;
  if (::closedir(stream) != 0 && read_error == 0) read_error = errno;
  if (read_error != 0) return FailErrno(read_error);
  return names;
}

class TreeRemover {
 public:
  explicit TreeRemover(int root_fd) : root_fd_(root_fd) {}

  Result<void> Run(const std::string& name) {
    auto entry = WorkspaceEntryStat(root_fd_, name);
    if (!entry) return Fail(entry.error());
    if (!*entry) return {};
    if (!S_ISDIR((*entry)->st_mode)) return Unlink(root_fd_, name, 0);
    if (auto pushed = Push(root_fd_, name); !pushed) return pushed;

    while (!levels_.empty()) {
      Level& top = levels_.back();
      if (top.pending.empty()) {
        std::string finished = std::move(top.name);
        levels_.pop_back();
        auto parent = ParentFd();
        if (!parent) return Fail(parent.error());
        if (auto removed = Unlink(*parent, finished, AT_REMOVEDIR); !removed) return removed;
        continue;
      }
      std::string child = std::move(top.pending.back());
      top.pending.pop_back();
      int dir = top.fd.get();
      auto status = WorkspaceEntryStat(dir, child);
      if (!status) return Fail(status.error());
      if (!*status) continue;
      if (S_ISDIR((*status)->st_mode)) {
        if (auto pushed = Push(dir, child); !pushed) return pushed;
      } else if (auto removed = Unlink(dir, child, 0); !removed) {
        return removed;
      }
    }
    return {};
  }

 private:
  static Result<void> Unlink(int dir_fd, const std::string& name, int flags) {
    if (::unlinkat(dir_fd, name.c_str(), flags) != 0 && errno != ENOENT) return FailErrno(errno);
    return {};
  }

  Result<void> Push(int parent_fd, const std::string& name) {
    auto fd = OpenDirectoryAt(parent_fd, name.c_str());
    if (!fd) return Fail(fd.error());
    auto entries = ListEntries(fd->get());
    if (!entries) return Fail(entries.error());
    levels_.push_back(Level{name, std::move(*fd), std::move(*entries)});
    if (levels_.size() > kHeldDescriptors) levels_[levels_.size() - kHeldDescriptors - 1].fd.reset();
    return {};
  }

  // The descriptor of the directory that holds the level just removed from
  // the stack, reopening released levels from the root when needed.
  Result<int> ParentFd() {
    if (levels_.empty()) return root_fd_;
    if (levels_.back().fd.valid()) return levels_.back().fd.get();
    std::size_t first = levels_.size() > kHeldDescriptors ? levels_.size() - kHeldDescriptors : 0;
    int dir = root_fd_;
    UniqueFd walking;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      if (i >= first && levels_[i].fd.valid()) {
        dir = levels_[i].fd.get();
        continue;
      }
      auto fd = OpenDirectoryAt(dir, levels_[i].name.c_str());
      if (!fd) return Fail(fd.error());
      if (i >= first) {
        levels_[i].fd = std::move(*fd);
        dir = levels_[i].fd.get();
      } else {
        walking = std::move(*fd);
        dir = walking.get();
      }
    }
    return levels_.back().fd.get();
  }

  int root_fd_;
  std::vector<Level> levels_;
};

}  // namespace

Result<void> RemoveWorkspaceTreeAt(int dir_fd, const std::string& name) { return TreeRemover(dir_fd).Run(name); }

}  // namespace orvell::workspace
