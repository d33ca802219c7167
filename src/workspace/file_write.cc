/*
 * Replaces files by writing a temporary file in the same directory and renaming it over the
 * target. The guard removes the temporary file on early returns and is disarmed once the name has
 * been handed on or renamed away.
 */
#include "workspace/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "workspace/platform.h"
#include "workspace/safe_open.h"

namespace orvell::workspace {
namespace {

// O_EXCL with O_CREAT refuses a name that already exists, even as a symlink.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

TempFileGuard::~TempFileGuard() {
  if (armed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

void FlushDirectory(int dir_fd) { ::fsync(dir_fd); }

Result<std::string> RandomWorkspaceTemp() {
  unsigned char bytes[8];
  if (auto filled = platform::FillRandom(bytes, sizeof bytes); !filled) return Fail(filled.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".orvell-write-";
  for (unsigned char byte : bytes) {
    // Byte 0xA7 becomes "a7", so 8 bytes give 16 digits.
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0xF]);
  }
  return name;
}

Result<std::string> WriteWorkspaceTemp(int dir_fd, std::string_view content, bool executable) {
  auto name = RandomWorkspaceTemp();
  if (!name) return name;
  int fd = ::openat(dir_fd, name->c_str(), kCreateFlags, executable ? 0700 : 0600);
  if (fd < 0) return FailErrno(errno);
  UniqueFd file(fd);
  // Set up only after the open succeeded, so a name collision never deletes another writer's file.
  TempFileGuard guard(dir_fd, *name);
  if (auto written = WriteAll(fd, content); !written) return Fail(written.error());
  // Content must reach the disk before a rename can make it visible under the final name.
  if (::fsync(fd) != 0) return FailErrno(errno);
  if (int code = file.Close(); code != 0) return FailErrno(code);
  guard.Disarm();
  return name;
}

Result<void> WriteWorkspaceFile(int dir_fd, const std::string& name, std::string_view content,
                                std::optional<bool> executable) {
  auto entry = WorkspaceEntryStat(dir_fd, name);
  if (!entry) return Fail(entry.error());
  if (*entry && !S_ISREG((*entry)->st_mode)) return Fail(name + " must be a regular non-symlink file");
  // An explicit choice wins; a new file without one is not executable.
  bool make_executable = executable.value_or(*entry && HasExecuteBit(**entry));

  auto temp = WriteWorkspaceTemp(dir_fd, content, make_executable);
  if (!temp) return Fail(temp.error());
  TempFileGuard guard(dir_fd, *temp);
  if (::renameat(dir_fd, temp->c_str(), dir_fd, name.c_str()) != 0) return FailErrno(errno);
  guard.Disarm();
  FlushDirectory(dir_fd);
  return {};
}

}  // namespace orvell::workspace
