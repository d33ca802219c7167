#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

// Confined access to a workspace: every step after the root is relative to a
// descriptor that was opened without following symbolic links, so no path can
// leave the workspace whatever other processes do to it meanwhile.
namespace orvell::workspace {

// Opens `name` relative to `dir_fd` (AT_FDCWD for a plain path) as a real
// directory: read-only, directory-only, no-follow, close-on-exec. A symbolic
// link fails with "too many levels of symbolic links" on every platform.
Result<UniqueFd> OpenDirectoryAt(int dir_fd, const char* name);

// The workspace root as a real directory; "open workspace: <cause>".
Result<UniqueFd> OpenWorkspaceRoot(std::string_view workspace);

// The directory that holds the last component of `path`, and that component.
struct WorkspaceParent {
  UniqueFd dir;
  std::string name;
};
Result<WorkspaceParent> OpenWorkspaceParent(std::string_view workspace, std::string_view path);

// The directory named by `path`.
Result<UniqueFd> OpenWorkspaceDirectory(std::string_view workspace, std::string_view path);

// Status of `name` without following a final symbolic link; nullopt when
// there is no such entry.
Result<std::optional<struct stat>> WorkspaceEntryStat(int dir_fd, const std::string& name);

// A regular file with exactly one hard link, open read-only and non-blocking,
// with the status taken from the open descriptor.
struct OpenFile {
  UniqueFd fd;
  struct stat status;
};
Result<OpenFile> OpenWorkspaceRegularFile(std::string_view workspace, std::string_view path);

// The bytes of a regular file with one hard link, at most 4194304 of them.
Result<std::string> ReadWorkspaceFile(std::string_view workspace, std::string_view path);

// Reads `name` in `dir_fd`, proving that the file opened is the one whose
// status was taken first (same device and inode, still one link).
struct FileContent {
  std::string bytes;
  struct stat status;
};
Result<FileContent> ReadWorkspaceRegularAt(int dir_fd, const std::string& name);

// All of `fd` (standard input by default), at most 4194304 bytes.
Result<std::string> WorkspaceInput(int fd = 0);

// True when any of the three execute bits is set.
inline bool HasExecuteBit(const struct stat& status) { return (status.st_mode & 0111) != 0; }

}  // namespace orvell::workspace
