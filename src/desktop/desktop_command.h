#pragma once

// The helper's entry: dispatch on the subcommand word.

#include "desktop/args.h"
#include "desktop/ax_commands.h"
#include "desktop/capture_command.h"
#include "desktop/outcome.h"
#include "desktop/platform.h"

namespace orvell::desktop {

struct CommandSettings {
  SnapshotLimits snapshot;
  CaptureSettings capture;
};

// Runs the subcommand named by `args` (the arguments after the program name).
Outcome RunDesktopCommand(Args args, Platform& platform, const CommandSettings& settings = {});

}  // namespace orvell::desktop
