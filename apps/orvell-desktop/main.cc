// orvell-desktop: one computer-control subcommand per run, one JSON object on
// standard output, exit status 0, 1 or 2.

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/desktop_command.h"
#include "desktop/linux/linux_platform.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  orvell::desktop::LinuxPlatform platform;
  orvell::desktop::Outcome outcome = orvell::desktop::RunDesktopCommand(args, platform);
  std::string line = orvell::desktop::RenderOutcome(outcome);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return outcome.status;
}
