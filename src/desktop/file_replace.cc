/*
 * Replaces a file's content through a temporary file in the same directory. The order matters:
 * write everything, flush, close, and only then rename, so the target name never refers to partial
 * data. Failures after the temporary file is created remove it again.
 */
#include "desktop/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include <fmt/format.h>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace orvell::desktop {
namespace {

std::unexpected<Error> FailOs(int code) { return Fail(Error(OsErrorText(code), code)); }

std::string TempPathBeside(const std::string& path) {
  std::random_device random;
  std::uint64_t suffix = (static_cast<std::uint64_t>(random()) << 32) | random();
  std::size_t slash = path.rfind('/');
  // Keeps the trailing slash: "a/b.png" gives "a/", and a bare name gives the current directory.
  // Staying beside the target keeps the rename within one directory.
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return fmt::format("{}.orvell-capture-{:016x}.tmp", dir, suffix);
}

}  // namespace

Result<void> ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) return FailOs(ENOENT);
  std::string temp_path;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temp_path = TempPathBeside(path);
    fd = UniqueFd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    // O_EXCL refuses a name that already exists. Only that case is retried with a new suffix, up
    // to eight attempts in all.
    if (!fd.valid() && errno != EEXIST) return FailOs(errno);
  }
  if (!fd.valid()) return FailOs(EEXIST);

  // The code arrives by value because closing and unlinking may overwrite errno.
  auto fail_and_remove = [&](int code) {
    fd.reset();
    ::unlink(temp_path.c_str());
    return FailOs(code);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may accept only part of the data, so the loop continues from the count so far.
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_remove(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail_and_remove(errno);
  // release() gives up ownership first, so the descriptor isn't closed a second time.
  if (::close(fd.release()) != 0) return fail_and_remove(errno);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp_path.c_str());
    return FailOs(code);
  }
  return {};
}

}  // namespace orvell::desktop
