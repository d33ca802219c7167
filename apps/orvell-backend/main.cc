// orvell-backend: three one-shot subcommands, chosen by the exact first
// argument, and otherwise the application framework. The one-shot path links
// only the light workspace code; the framework is loaded on demand.

#include <string>
#include <string_view>
#include <vector>

#include "base/log_line.h"
#include "framework_loader.h"
#include "hookfile/hook_file_command.h"
#include "workspace/file_command.h"
#include "workspace/run_command.h"

int main(int argc, char** argv) {
  if (argc >= 2) {
    std::string_view word = argv[1];
    std::vector<std::string> rest(argv + 2, argv + argc);
    if (word == "hook-file") return orvell::ReportCommandResult(orvell::hookfile::RunHookFileCommand(rest));
    if (word == "workspace-file") return orvell::ReportCommandResult(orvell::workspace::RunFileCommand(rest));
    if (word == "workspace-run") return orvell::ReportCommandResult(orvell::workspace::RunCommand(rest));
  }
  return orvell::RunFramework(argc, argv);
}
