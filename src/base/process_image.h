#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orvell {

// The absolute path of the running executable: /proc/self/exe on Linux, the
// loader's record (resolved to an absolute path) on macOS.
Result<std::string> ExecutablePath();

// Replaces the process image with the program at `path`, called with `args`
// (argument 0 first; just `path` when empty) and the current environment.
// Pending standard output is flushed and signals are unblocked for the new
// image. Returns only on failure, with
// the calling thread's signal mask restored.
Error ReplaceProcessImage(const std::string& path, const std::vector<std::string>& args);

}  // namespace orvell
