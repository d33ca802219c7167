/*
 * Creates a uniquely named file in the target's directory by exclusive creation, drawing a new
 * name from the clock whenever one is taken.
 */
#include "filesystem/temp_file.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

namespace orvell::filesystem {

Result<TempFile> CreateTempBeside(const std::string& target) {
  TempFile temp;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    temp.path = fmt::format("{}.{:x}.tmp", target, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    temp.fd.reset(::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (temp.fd.valid()) return temp;
    // EEXIST means only that the name was taken; other errors, such as a missing directory, would
    // recur under each new name.
    if (errno != EEXIST) return Fail(Error::FromErrno(errno).Wrap("createtemp " + target + ".*.tmp"));
  }
  return Fail(Error::FromErrno(EEXIST).Wrap("createtemp " + target + ".*.tmp"));
}

}  // namespace orvell::filesystem
