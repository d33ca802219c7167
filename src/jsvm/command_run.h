#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvell::jsvm {

// An external command: the program (found through PATH when it has no
// "/"), its arguments as a list (never through a shell), an optional
// working directory, environment ("NAME=value" entries; the server's own
// when unset) and standard input.
struct CommandSpec {
  std::string program;
  std::vector<std::string> args;
  std::string dir;
  std::optional<std::vector<std::string>> env;
  std::string stdin_data;
  bool combined = false;  // standard error joins standard output
};

struct CommandOutcome {
  std::string out;
  std::string err;
  int exit_code = 0;  // negative: killed by that signal
};

// Runs `spec` to its end. The captured output is bounded by `max_output`
// bytes in all: past it the command is killed and the run fails.
Result<CommandOutcome> RunCommand(const CommandSpec& spec, size_t max_output);

}  // namespace orvell::jsvm
