/*
 * Opens and reads workspace entries one path component at a time. OpenWorkspaceParent validates
 * the path, opens the root and walks down to the directory holding the last component; the openers
 * for directories and files start from there and handle that component themselves. Files opened by
 * name have their type checked before the open and again on the descriptor, and content is read
 * through ReadBounded, which enforces the size limit.
 */
#include "workspace/safe_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd_io.h"
#include "workspace/limits.h"
#include "workspace/paths.h"

namespace orvell::workspace {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from hanging if a FIFO takes the name after the type check; the fstat
// that follows then rejects it.
constexpr int kRegularFileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

std::string ExceedsMessage() { return "workspace file exceeds " + std::to_string(kMaxContentBytes) + " bytes"; }

// Asks for one byte more than the limit, so content of exactly 4194304 bytes passes while anything
// longer shows itself by the extra byte.
Result<std::string> ReadBounded(int fd) {
  auto bytes = ReadUpTo(fd, kMaxContentBytes + 1);
  if (!bytes) return bytes;
  if (bytes->size() > kMaxContentBytes) return Fail(ExceedsMessage());
  return bytes;
}

// Inode numbers are unique only within one device, so both fields must match.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<UniqueFd> OpenDirectoryAt(int dir_fd, const char* name) {
  // Linux reports a symbolic link opened directory-only as "not a directory";
  // report it as a link, the way macOS does, so the host sees one behaviour.
  // When the entry is a directory again by the time it is looked at, another
  // process swapped it meanwhile, and the open is simply tried again.
  for (int attempt = 0;; ++attempt) {
    int fd = ::openat(dir_fd, name, kDirectoryFlags);
    if (fd >= 0) return UniqueFd(fd);
    // Saved because fstatat below may overwrite errno, and the error of the open is the one to
    // report.
    int code = errno;
    if (code != ENOTDIR) return FailErrno(code);
    struct stat status;
    if (::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(code);
    if (S_ISLNK(status.st_mode)) return FailErrno(ELOOP);
    // An entry that is neither a link nor a directory fails at once. One that keeps changing fails
    // on the third open, so the loop is bounded.
    if (!S_ISDIR(status.st_mode) || attempt == 2) return FailErrno(code);
  }
}

Result<UniqueFd> OpenWorkspaceRoot(std::string_view workspace) {
  std::string path(workspace);
  auto root = OpenDirectoryAt(AT_FDCWD, path.c_str());
  if (!root) return Fail(root.error().Wrap("open workspace"));
  return root;
}

Result<WorkspaceParent> OpenWorkspaceParent(std::string_view workspace, std::string_view path) {
  auto parts = WorkspaceParts(path);
  if (!parts) return Fail(parts.error());
  auto current = OpenWorkspaceRoot(workspace);
  if (!current) return Fail(current.error());
  // Stops before the last component: for "a/b/c" it opens a, then b inside a, and returns b's
  // descriptor with the name "c". A path of one component returns the root itself.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string& part = (*parts)[i];
    auto next = OpenDirectoryAt(current->get(), part.c_str());
    if (!next) return Fail(next.error().Wrap("open workspace parent " + part));
    *current = std::move(*next);
  }
  return WorkspaceParent{std::move(*current), std::move(parts->back())};
}

Result<UniqueFd> OpenWorkspaceDirectory(std::string_view workspace, std::string_view path) {
  auto parent = OpenWorkspaceParent(workspace, path);
  if (!parent) return Fail(parent.error());
  return OpenDirectoryAt(parent->dir.get(), parent->name.c_str());
}

Result<std::optional<struct stat>> WorkspaceEntryStat(int dir_fd, const std::string& name) {
  struct stat status;
  if (::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return status;
  // A missing entry is a success holding an empty optional, so callers test the result first and
  // the optional second.
  if (errno == ENOENT) return std::optional<struct stat>();
  return FailErrno(errno);
}

Result<OpenFile> OpenWorkspaceRegularFile(std::string_view workspace, std::string_view path) {
  auto parent = OpenWorkspaceParent(workspace, path);
  if (!parent) return Fail(parent.error());
  const std::string& name = parent->name;
  auto entry = WorkspaceEntryStat(parent->dir.get(), name);
  if (!entry) return Fail(entry.error());
  if (!*entry) return FailErrno(ENOENT);
  // Checking before the open avoids opening a device or FIFO found under the name. The check is
  // repeated on the descriptor because the name may refer to something else by then.
  if (!S_ISREG((*entry)->st_mode)) return Fail(name + " must be a regular non-symlink file");

  int fd = ::openat(parent->dir.get(), name.c_str(), kRegularFileFlags);
  if (fd < 0) return FailErrno(errno);
  OpenFile file{UniqueFd(fd), {}};
  if (::fstat(fd, &file.status) != 0) return FailErrno(errno);
  if (!S_ISREG(file.status.st_mode)) return Fail(name + " must be a regular non-symlink file");
  // A second hard link would make the same file reachable under another name, possibly outside the
  // workspace.
  if (file.status.st_nlink != 1) return Fail(name + " must have exactly one hard link");
  return file;
}

Result<std::string> ReadWorkspaceFile(std::string_view workspace, std::string_view path) {
  auto file = OpenWorkspaceRegularFile(workspace, path);
  if (!file) return Fail(file.error());
  return ReadBounded(file->fd.get());
}

Result<FileContent> ReadWorkspaceRegularAt(int dir_fd, const std::string& name) {
  auto entry = WorkspaceEntryStat(dir_fd, name);
  if (!entry) return Fail(entry.error());
  if (!*entry) return FailErrno(ENOENT);
  const struct stat& before = **entry;
  if (!S_ISREG(before.st_mode) || before.st_nlink != 1)
    return Fail(name + " must be a private regular non-symlink file");

  int fd = ::openat(dir_fd, name.c_str(), kRegularFileFlags);
  if (fd < 0) return FailErrno(errno);
  UniqueFd file(fd);
  FileContent content;
  if (::fstat(fd, &content.status) != 0) return FailErrno(errno);
  // Comparing with the status taken before the open refuses a file swapped in between, even when
  // the new one is itself regular and has one link.
  if (!S_ISREG(content.status.st_mode) || content.status.st_nlink != 1 || !SameFile(content.status, before))
    return Fail(name + " changed identity while opening");
  auto bytes = ReadBounded(fd);
  if (!bytes) return Fail(bytes.error());
  content.bytes = std::move(*bytes);
  return content;
}

Result<std::string> WorkspaceInput(int fd) { return ReadBounded(fd); }

}  // namespace orvell::workspace
