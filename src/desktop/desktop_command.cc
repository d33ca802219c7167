/*
 * Maps the first argument to a subcommand handler and returns that handler's Outcome unchanged. An
 * empty list or an unknown word is a usage failure, while the help words succeed with the help
 * text.
 */
#include "desktop/desktop_command.h"

#include <string>

#include "desktop/input_commands.h"

namespace orvell::desktop {
namespace {

constexpr std::string_view kHelp =
    "orvell-desktop — macOS computer-control helper (ADR 0024 Phase 2)\n"
    "subcommands: ax-trust | ax-snapshot | click X Y | move X Y | type <text> | key <spec> | capture\n";

constexpr std::string_view kUsage = "usage: orvell-desktop <ax-trust|ax-snapshot|click|move|type|key|capture>";

}  // namespace

Outcome RunDesktopCommand(Args args, Platform& platform, const CommandSettings& settings) {
  if (args.empty()) return Failure(kUsage, kExitUsage);
  const std::string& word = args.front();
  if (word == "--help" || word == "-h" || word == "help") {
    return Outcome{kExitOk, {}, std::string(kHelp)};
  }
  if (word == "ax-trust") return RunAxTrust(platform);
  // Handlers get the whole list, subcommand word included, because the shared argument helpers
  // expect it in first place. Only ax-trust takes no arguments.
  if (word == "ax-snapshot") return RunAxSnapshot(args, platform, settings.snapshot);
  if (word == "click") return RunClick(args, platform);
  if (word == "move") return RunMove(args, platform);
  if (word == "type") return RunType(args, platform);
  if (word == "key") return RunKey(args, platform);
  if (word == "capture") return RunCapture(args, platform, settings.capture);
  return Failure("unknown subcommand: " + word, kExitUsage);
}

}  // namespace orvell::desktop
