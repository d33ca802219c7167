/*
 * Carries out one file operation inside a workspace per call. RunFileCommand checks the argument
 * count, packs the arguments into a Request and picks the handler by operation name. Most handlers
 * open the parent directory of the path first and then act on the last name relative to that
 * descriptor, so the checks and the change use the same directory. Results go to the output
 * stream, while failures are returned to the caller and not printed here.
 */
#include "workspace/file_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/fd_io.h"
#include "base/text_quote.h"
#include "workspace/compare_write.h"
#include "workspace/file_write.h"
#include "workspace/paths.h"
#include "workspace/platform.h"
#include "workspace/remove_tree.h"
#include "workspace/safe_open.h"

namespace orvell::workspace {
namespace {

constexpr std::string_view kUsage =
    "usage: orvell-backend workspace-file "
    "<stat|list|read|write|compare-write|write-regular|write-executable|executable|mkdir|rename-dir|remove-file|"
    "remove-dir|remove-tree> <workspace> <path> [target-or-expected]";

struct Request {
  std::string workspace;
  std::string path;
  std::optional<std::string> extra;  // rename-dir target or compare-write expectation
  CommandIo io;
};

// A status that describes a symlink, socket or device gives "other".
const char* TypeWord(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return "file";
  if (S_ISDIR(status.st_mode)) return "directory";
  return "other";
}

Result<void> Print(const Request& request, std::string_view text) { return WriteAll(request.io.out, text); }

// Absence is an answer here, not an error: a missing parent directory and a missing last entry
// both print "missing".
Result<void> Stat(const Request& request) {
  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) {
    if (parent.error().os_code() == ENOENT) return Print(request, "missing\n");
    return Fail(parent.error());
  }
  auto entry = WorkspaceEntryStat(parent->dir.get(), parent->name);
  if (!entry) return Fail(entry.error());
  if (!*entry) return Print(request, "missing\n");
  return Print(request, std::string(TypeWord(**entry)) + "\n");
}

// Prints one JSON array in the order readdir returns the entries, unsorted. Any failure makes the
// whole listing fail, and nothing is printed.
Result<void> List(const Request& request) {
  auto dir = OpenWorkspaceDirectory(request.workspace, request.path);
  if (!dir) return Fail(dir.error());
  // On success fdopendir takes over the descriptor and closedir closes it, so the owner must give
  // it up first. If fdopendir fails, it is closed by hand.
  int stream_fd = dir->release();
  DIR* stream = ::fdopendir(stream_fd);
  if (stream == nullptr) {
    ::close(stream_fd);
    return Fail("could not open workspace directory");
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call because the work in the loop may set it.
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int read_error = errno;
  std::string json = "[";
  // Holds the first failure instead of returning at once, so that every path reaches the single
  // closedir below.
  Result<void> result;
  if (read_error != 0) result = FailErrno(read_error);
  for (std::size_t i = 0; result && i < names.size(); ++i) {
    auto status = WorkspaceEntryStat(::dirfd(stream), names[i]);
    if (!status) {
      result = Fail(status.error());
    } else if (!*status) {
      // The entry was removed after its name was read.
      result = FailErrno(ENOENT);
    } else {
      if (i > 0) json.push_back(',');
      // A 12-byte file gives {"name":"a.txt","type":"file","size":12}.
      json += "{\"name\":" + JsonQuote(names[i]) + ",\"type\":\"" + TypeWord(**status) +
              "\",\"size\":" + std::to_string(static_cast<long long>((*status)->st_size)) + "}";
    }
  }
  ::closedir(stream);
  if (!result) return result;
  json += "]\n";
  return Print(request, json);
}

Result<void> Read(const Request& request) {
  auto bytes = ReadWorkspaceFile(request.workspace, request.path);
  if (!bytes) return Fail(bytes.error());
  return Print(request, *bytes);
}

// An unset `executable` keeps the existing file's choice. The input is read in full before the
// parent is opened, so a failed read leaves the workspace untouched.
Result<void> Write(const Request& request, std::optional<bool> executable) {
  auto content = WorkspaceInput(request.io.in);
  if (!content) return Fail(content.error());
  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) return Fail(parent.error());
  return WriteWorkspaceFile(parent->dir.get(), parent->name, *content, executable);
}

Result<void> CompareWrite(const Request& request) {
  // Checked before the input is consumed.
  if (!request.extra) return Fail("compare-write needs an expected SHA-256 digest or missing");
  auto content = WorkspaceInput(request.io.in);
  if (!content) return Fail(content.error());
  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) return Fail(parent.error());
  return CompareWriteWorkspaceFile(parent->dir.get(), parent->name, *content, *request.extra);
}

Result<void> Executable(const Request& request) {
  auto file = OpenWorkspaceRegularFile(request.workspace, request.path);
  if (!file) return Fail(file.error());
  // The answer is in the output: a file without the bit prints "false" and still succeeds.
  return Print(request, HasExecuteBit(file->status) ? "true\n" : "false\n");
}

// Creates one level only, and succeeds if the directory is already there.
Result<void> MakeDirectory(const Request& request) {
  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) return Fail(parent.error());
  if (::mkdirat(parent->dir.get(), parent->name.c_str(), 0700) != 0) {
    if (errno != EEXIST) return FailErrno(errno);
    auto entry = WorkspaceEntryStat(parent->dir.get(), parent->name);
    if (!entry) return Fail(entry.error());
    // EEXIST says only that the name is taken. A file under that name is refused, and so is an
    // entry that vanished before this look.
    if (!*entry || !S_ISDIR((*entry)->st_mode))
      return Fail("workspace directory must be a real non-symlink directory");
  }
  FlushDirectory(parent->dir.get());
  return {};
}

// For {"a", "b", "c"} this gives "a/b", for a single part the empty string. Writing i + 1 < size
// avoids the unsigned wrap of size - 1 on an empty list.
std::string JoinAllButLast(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined += parts[i];
  }
  return joined;
}

// Renames within one parent directory, so a single descriptor serves both names. "a/b" to "a/c"
// passes the parent check; "a/b" to "c" does not.
Result<void> RenameDirectory(const Request& request) {
  if (!request.extra) return Fail("rename-dir needs a target path");
  auto source_parts = WorkspaceParts(request.path);
  if (!source_parts) return Fail(source_parts.error());
  auto target_parts = WorkspaceParts(*request.extra);
  if (!target_parts) return Fail(target_parts.error());
  if (JoinAllButLast(*source_parts) != JoinAllButLast(*target_parts))
    return Fail("rename-dir source and target must share a parent");

  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) return Fail(parent.error());
  int dir = parent->dir.get();
  auto source = WorkspaceEntryStat(dir, parent->name);
  if (!source) return Fail(source.error());
  if (!*source || !S_ISDIR((*source)->st_mode)) return Fail("rename-dir source must be a real directory");
  // A successful WorkspaceParts returns at least one part, so back() is valid.
  const std::string& target = target_parts->back();
  auto existing = WorkspaceEntryStat(dir, target);
  if (!existing) return Fail(existing.error());
  // This also refuses a target equal to the source.
  if (*existing) return Fail("rename-dir target already exists");
  // A directory that appears under the target name after the check above is
  // never replaced: the rename itself refuses an existing target.
  if (auto renamed = platform::RenameNoReplace(dir, parent->name.c_str(), target.c_str()); !renamed) {
    if (renamed.error().os_code() == EEXIST) return Fail("rename-dir target already exists");
    return Fail(renamed.error());
  }
  FlushDirectory(dir);
  return {};
}

// An entry that is already missing counts as removed, so a repeated call succeeds.
Result<void> Remove(const Request& request, bool directory) {
  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) return Fail(parent.error());
  int dir = parent->dir.get();
  auto entry = WorkspaceEntryStat(dir, parent->name);
  if (!entry) return Fail(entry.error());
  if (!*entry) return {};
  // `directory` picks both the type demanded here and the unlinkat flag. AT_REMOVEDIR removes only
  // empty directories; full ones need remove-tree.
  bool right_type = directory ? S_ISDIR((*entry)->st_mode) : S_ISREG((*entry)->st_mode);
  if (!right_type) return Fail("workspace removal target has the wrong type");
  if (::unlinkat(dir, parent->name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) return FailErrno(errno);
  FlushDirectory(dir);
  return {};
}

Result<void> RemoveTree(const Request& request) {
  auto parent = OpenWorkspaceParent(request.workspace, request.path);
  if (!parent) return Fail(parent.error());
  if (auto removed = RemoveWorkspaceTreeAt(parent->dir.get(), parent->name); !removed) return removed;
  // Only the parent's entry list is flushed, since that is where the tree's name disappeared.
  FlushDirectory(parent->dir.get());
  return {};
}

}  // namespace

Result<void> RunFileCommand(const std::vector<std::string>& args, CommandIo io) {
  // Counts the operation itself: operation, workspace and path are required, the fourth is
  // optional.
  if (args.size() < 3 || args.size() > 4) return Fail(std::string(kUsage));
  // Only compare-write and rename-dir read the fourth argument; the other operations ignore it.
  Request request{args[1], args[2], args.size() == 4 ? std::optional(args[3]) : std::nullopt, io};
  const std::string& operation = args[0];
  if (operation == "stat") return Stat(request);
  if (operation == "list") return List(request);
  if (operation == "read") return Read(request);
  if (operation == "write") return Write(request, std::nullopt);
  if (operation == "write-regular") return Write(request, false);
  if (operation == "write-executable") return Write(request, true);
  if (operation == "compare-write") return CompareWrite(request);
  if (operation == "executable") return Executable(request);
  if (operation == "mkdir") return MakeDirectory(request);
  if (operation == "rename-dir") return RenameDirectory(request);
  if (operation == "remove-file") return Remove(request, false);
  if (operation == "remove-dir") return Remove(request, true);
  if (operation == "remove-tree") return RemoveTree(request);
  return Fail("unknown workspace-file operation: " + operation);
}

}  // namespace orvell::workspace
