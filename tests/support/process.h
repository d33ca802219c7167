#pragma once

#include <string>
#include <vector>

namespace orvell::testing {

// What a finished child process left behind.
struct ProcessResult {
  int exit_code = -1;  // -1 when the child died from a signal
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string stdin_data;
  std::string cwd;                   // empty: inherit
  std::vector<std::string> env;      // "NAME=value" pairs added to the environment
  std::vector<std::string> unset;    // names removed from the environment
  int timeout_seconds = 60;          // the child is killed after this long
};

// Runs `argv` (argv[0] is the program path) to completion, feeding stdin and
// collecting stdout and stderr. The child never outlives the call.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace orvell::testing
