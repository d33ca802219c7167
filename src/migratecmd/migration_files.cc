/*
 * Names migration files and writes them to disk. Automatic names come from a mutex-guarded counter
 * that follows the clock but never repeats within one object; clashes with other processes surface
 * when the file is created.
 */
#include "migratecmd/migration_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/algorithm/string/predicate.hpp>
#include <fmt/format.h>

namespace orvell::migratecmd {

std::string MigrationFileName(std::string_view name, std::string_view lang, std::chrono::system_clock::time_point now) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return fmt::format("{}_{}.{}", seconds, name, lang);
}

std::string AutomigrateName(std::string_view action, std::string_view collection) {
  std::string name = std::string(action) + "_" + std::string(collection);
  // Ignores case, so "Contest" gives "created_Contest_".
  if (boost::algorithm::iends_with(collection, "test")) name += "_";
  return name;
}

std::string MigrationNames::Next(std::string_view name, std::string_view lang,
                                 std::chrono::system_clock::time_point now) {
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  {
    std::lock_guard lock(mu_);
    // Covers a clock that stood still or went back: if the last value was 5000007 and the clock
    // says so again, 5000008 is used and the name starts with "5_000008".
    if (micros <= last_micros_) micros = last_micros_ + 1;
    last_micros_ = micros;
  }
  return fmt::format("{}_{:06}_{}.{}", micros / 1000000, micros % 1000000, name, lang);
}

Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view content) {
  // O_EXCL makes the existence check and the creation one step, so of two processes only one gets
  // the name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return FailErrno(errno);
  const char* data = content.data();
  size_t left = content.size();
  int failure = 0;
  while (left > 0) {
    // May write only part of the data; the loop goes on with the rest.
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // Closes in every case, but keeps the first error if there was one.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(path.c_str());
    return FailErrno(failure);
  }
  return {};
}

}  // namespace orvell::migratecmd
