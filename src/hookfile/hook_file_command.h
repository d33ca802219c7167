#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace orvell::hookfile {

// Standard streams of the command.
struct CommandIo {
  int in = 0;
  int out = 1;
};

// `hook-file <list|get|create|delete> <workspace> [name]`: manages the script
// hook files in the workspace's "kl_hooks" directory without starting the
// server.
Result<void> RunHookFileCommand(const std::vector<std::string>& args, CommandIo io = {});

// Whether `name` is an acceptable hook file name: a letter or digit, up to
// 199 of letters, digits, ".", "_" and "-", then ".kl.js".
bool IsHookFileName(std::string_view name);

}  // namespace orvell::hookfile
