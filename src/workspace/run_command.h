#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orvell::workspace {

// `workspace-run <workspace> <directory> <command> [args...]`: replaces the
// process with `command`, started in a confined directory of the workspace.
// Returns only on failure.
Result<void> RunCommand(const std::vector<std::string>& args);

// Finds `command` the way a shell does, relative to the current directory:
// a name with "/" is used as given; otherwise each PATH entry is tried in
// order. A match found only through a relative PATH entry is refused.
Result<std::string> LookPath(const std::string& command, const char* path_variable);

}  // namespace orvell::workspace
