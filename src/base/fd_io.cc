/*
 * Repeats the read and write system calls until the requested work is done, retrying after a
 * signal and returning other failures with their errno.
 */
#include "base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace orvell {

Result<std::string> ReadUpTo(int fd, std::size_t limit) {
  std::string data;
  std::size_t chunk = 65536;
  while (data.size() < limit) {
    std::size_t want = std::min(chunk, limit - data.size());
    std::size_t old_size = data.size();
    // The buffer grows before the read and is then cut to the n bytes received, so no padding
    // remains.
    data.resize(old_size + want);
    ssize_t n = ::read(fd, data.data() + old_size, want);
    if (n < 0) {
      if (errno == EINTR) {
        data.resize(old_size);
        continue;
      }
      return FailErrno(errno);
    }
    data.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return data;
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace orvell
