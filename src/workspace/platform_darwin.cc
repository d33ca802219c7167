/*
 * Implements the platform calls for macOS: both renames go through renameatx_np, with the flag
 * choosing between swapping and refusing to replace, and a failure is reported from errno.
 */
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>

#include "workspace/platform.h"

namespace orvell::workspace::platform {

Result<void> ExchangeEntries(int dir_fd, const char* a, const char* b) {
  if (::renameatx_np(dir_fd, a, dir_fd, b, RENAME_SWAP) != 0) return FailErrno(errno);
  return {};
}

Result<void> RenameNoReplace(int dir_fd, const char* from, const char* to) {
  if (::renameatx_np(dir_fd, from, dir_fd, to, RENAME_EXCL) != 0) return FailErrno(errno);
  return {};
}

// arc4random_buf reports no status, so this version has no failure path.
Result<void> FillRandom(void* buffer, std::size_t size) {
  ::arc4random_buf(buffer, size);
  return {};
}

}  // namespace orvell::workspace::platform
