#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orvell::workspace {

// Standard streams of a one-shot command.
struct CommandIo {
  int in = 0;
  int out = 1;
};

// `workspace-file <operation> <workspace> <path> [target-or-expected]`: one
// confined file operation, its result written to `io.out`.
Result<void> RunFileCommand(const std::vector<std::string>& args, CommandIo io = {});

}  // namespace orvell::workspace
