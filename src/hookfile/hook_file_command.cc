/*
 * Lists, prints, creates or deletes script files in a workspace's kl_hooks directory.
 * RunHookFileCommand validates the arguments, opens the directory once and passes its descriptor
 * to the chosen operation. Each operation reaches its files relative to that descriptor, so
 * renaming or replacing the directory midway does not redirect the command. Failures return as
 * Result values, and results go to io.out.
 */
#include "hookfile/hook_file_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/fd_io.h"
#include "base/text_quote.h"
#include "base/unique_fd.h"
#include "workspace/safe_open.h"

namespace orvell::hookfile {
namespace {

// Readers ask for one byte more than this: getting 4194305 bytes proves the content is too long,
// while exactly 4194304 is accepted.
constexpr std::size_t kMaxHookFileBytes = 4194304;
constexpr std::string_view kSuffix = ".kl.js";
constexpr int kGetFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
// O_EXCL makes creation fail when the name is taken, even by a symbolic link, so an existing hook
// is never overwritten.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string ExceedsMessage(const std::string& name) {
  return name + " exceeds " + std::to_string(kMaxHookFileBytes) + " bytes";
}

Result<UniqueFd> OpenHooksDir(const std::string& workspace) {
  UniqueFd hooks;
  {
    auto root = workspace::OpenDirectoryAt(AT_FDCWD, workspace.c_str());
    if (!root) return Fail(root.error().Wrap("open workspace"));
    auto dir = workspace::OpenDirectoryAt(root->get(), "kl_hooks");
    if (!dir) return Fail(dir.error().Wrap("open workspace kl_hooks"));
    hooks = std::move(*dir);
  }
  return hooks;
}

enum class Presence { kAbsent, kPresent };

// Separates a missing entry from a regular file and fails for anything else, such as a directory,
// so callers handle just two states.
Result<Presence> RegularFileAt(int dir_fd, const std::string& name) {
  auto entry = workspace::WorkspaceEntryStat(dir_fd, name);
  if (!entry) return Fail(entry.error());
  if (!*entry) return Presence::kAbsent;
  if (!S_ISREG((*entry)->st_mode)) return Fail(name + " must be a real hook file");
  return Presence::kPresent;
}

Result<void> List(int hooks_fd, const std::optional<std::string>& name, CommandIo io) {
  if (name) return Fail("list does not accept a filename");
  // closedir() also closes the descriptor its stream was made from. The duplicate keeps the
  // caller's hooks_fd open for the checks further down.
  int copy = ::dup(hooks_fd);
  if (copy < 0) return FailErrno(errno);
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return Fail("could not open pinned hooks directory");
  }
  std::vector<std::string> entries;
  // readdir() returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because storing the name may change it.
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    entries.emplace_back(entry->d_name);
    errno = 0;
  }
  // Saved at once, since closedir() may overwrite errno.
  int read_error = errno;
  ::closedir(stream);
  if (read_error != 0) return FailErrno(read_error);

  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (!IsHookFileName(entry)) continue;
    auto presence = RegularFileAt(hooks_fd, entry);
    if (!presence) return Fail(presence.error());
    // An entry that vanished since the scan is skipped, but a hook name held by something other
    // than a regular file fails the whole listing.
    if (*presence == Presence::kPresent) names.push_back(entry);
  }
  // Directory order is unspecified, so sorting makes the output repeatable. No hooks at all gives
  // "[]".
  std::sort(names.begin(), names.end());
  std::string json = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) json.push_back(',');
    json += JsonQuote(names[i]);
  }
  json += "]\n";
  return WriteAll(io.out, json);
}

Result<void> Get(int hooks_fd, const std::optional<std::string>& name, CommandIo io) {
  if (!name) return Fail("get needs a filename");
  // Non-blocking, so that a named pipe under a hook file name cannot hold the
  // command before the type check below refuses it.
  int fd = ::openat(hooks_fd, name->c_str(), kGetFlags);
  if (fd < 0) return FailErrno(errno);
  UniqueFd file(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) return FailErrno(errno);
  // The type is taken from the open descriptor, so the file checked is the very file read.
  if (!S_ISREG(status.st_mode)) return Fail(*name + " must be a real hook file");
  auto bytes = ReadUpTo(fd, kMaxHookFileBytes + 1);
  if (!bytes) return Fail(bytes.error());
  if (bytes->size() > kMaxHookFileBytes) return Fail(ExceedsMessage(*name));
  return WriteAll(io.out, *bytes);
}

Result<void> Create(int hooks_fd, const std::optional<std::string>& name, CommandIo io) {
  if (!name) return Fail("create needs a filename");
  // The input is read to its end before the file is created, so failed or oversized input leaves
  // nothing in the directory.
  auto content = ReadUpTo(io.in, kMaxHookFileBytes + 1);
  if (!content) return Fail(content.error());
  if (content->size() > kMaxHookFileBytes) return Fail(ExceedsMessage(*name));

  int fd = ::openat(hooks_fd, name->c_str(), kCreateFlags, 0600);
  if (fd < 0) return FailErrno(errno);
  UniqueFd file(fd);
  bool complete = false;
  // Removes the partial file on every early return. It is set up only after the open succeeded, so
  // a file that already held the name is not unlinked.
  struct Cleanup {
    int dir;
    const std::string& name;
    const bool& complete;
    ~Cleanup() {
      if (!complete) ::unlinkat(dir, name.c_str(), 0);
    }
  } cleanup{hooks_fd, *name, complete};
  if (auto written = WriteAll(fd, *content); !written) return written;
  if (::fsync(fd) != 0) return FailErrno(errno);
  // Closed explicitly because close() can report a failed write. The file counts as complete only
  // after this succeeds.
  if (int code = file.Close(); code != 0) return FailErrno(code);
  ::fsync(hooks_fd);
  complete = true;
  return {};
}

Result<void> Delete(int hooks_fd, const std::optional<std::string>& name, CommandIo io) {
  if (!name) return Fail("delete needs a filename");
  auto presence = RegularFileAt(hooks_fd, *name);
  if (!presence) return Fail(presence.error());
  // Deleting a missing hook is a success that reports false, so the command can be repeated.
  if (*presence == Presence::kAbsent) return WriteAll(io.out, "{\"deleted\":false}\n");
  if (::unlinkat(hooks_fd, name->c_str(), 0) != 0) return FailErrno(errno);
  ::fsync(hooks_fd);
  return WriteAll(io.out, "{\"deleted\":true}\n");
}

}  // namespace

bool IsHookFileName(std::string_view name) {
  // A bare ".kl.js" fails the length test, so the stem has at least one character and front() is
  // valid. Slashes and a leading dot are refused too, which keeps the name a single entry inside
  // kl_hooks.
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  if (stem.size() > 200 || !IsAlnum(stem.front())) return false;
  return std::all_of(stem.begin() + 1, stem.end(),
                     [](char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

Result<void> RunHookFileCommand(const std::vector<std::string>& args, CommandIo io) {
  if (args.size() < 2 || args.size() > 3)
    return Fail("usage: orvell-backend hook-file <list|get|create|delete> <workspace> [name]");
  std::optional<std::string> name;
  if (args.size() == 3) {
    if (!IsHookFileName(args[2])) return Fail("invalid hook filename");
    name = args[2];
  }
  // The directory is opened before the operation is recognised, so a missing kl_hooks is reported
  // ahead of an unknown operation.
  auto hooks = OpenHooksDir(args[1]);
  if (!hooks) return Fail(hooks.error());
  const std::string& operation = args[0];
  if (operation == "list") return List(hooks->get(), name, io);
  if (operation == "get") return Get(hooks->get(), name, io);
  if (operation == "create") return Create(hooks->get(), name, io);
  if (operation == "delete") return Delete(hooks->get(), name, io);
  return Fail("unknown hook-file operation: " + operation);
}

}  // namespace orvell::hookfile
