#pragma once

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace orvell::filesystem {

struct TempFile {
  UniqueFd fd;
  std::string path;
};

// Creates a new file beside `target`, named `target` + "." + the current
// Unix time in nanoseconds in hexadecimal + ".tmp" (exclusive create, mode
// 0666 before the umask), trying up to 10000 names.
Result<TempFile> CreateTempBeside(const std::string& target);

}  // namespace orvell::filesystem
