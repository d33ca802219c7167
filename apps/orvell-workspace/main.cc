// orvell-workspace: the two workspace subcommands on their own.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log_line.h"
#include "workspace/file_command.h"
#include "workspace/run_command.h"

namespace {

// Matches the subcommand exactly and passes on only what follows its name: "orvell-workspace
// workspace-run a b" hands over {"a", "b"}.
orvell::Result<void> Run(int argc, char** argv) {
  if (argc < 2) return orvell::Fail("usage: orvell-workspace <workspace-file|workspace-run> ...");
  std::string_view word = argv[1];
  // The check above ensures argc is at least 2, so this range is valid, and empty when no further
  // arguments follow.
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (word == "workspace-file") return orvell::workspace::RunFileCommand(rest);
  if (word == "workspace-run") return orvell::workspace::RunCommand(rest);
  return orvell::Fail("unknown orvell-workspace command: " + std::string(word));
}

}  // namespace

int main(int argc, char** argv) { return orvell::ReportCommandResult(Run(argc, argv)); }
