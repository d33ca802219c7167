/*
 * Implements the platform calls for Linux, using renameat2 with a different flag for each rename
 * and getrandom for random bytes.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>

#include <cerrno>

#include "workspace/platform.h"

namespace orvell::workspace::platform {

Result<void> ExchangeEntries(int dir_fd, const char* a, const char* b) {
  if (::renameat2(dir_fd, a, dir_fd, b, RENAME_EXCHANGE) != 0) return FailErrno(errno);
  return {};
}

Result<void> RenameNoReplace(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) != 0) return FailErrno(errno);
  return {};
}

Result<void> FillRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal, so the loop
  // advances past what arrived and retries on EINTR.
  while (size > 0) {
    ssize_t n = ::getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orvell::workspace::platform
