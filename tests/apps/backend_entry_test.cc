// The backend entry's dispatch: three exact words select the one-shot
// commands; every other command line goes to the framework.

#include <filesystem>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

TEST(BackendEntryTest, OnlyExactSubcommandWordsSelectTheOneShotCommands) {
  TempDir dir;
  ProcessOptions in_temp;
  // Runs that reach the framework start in the temporary directory, so files they create relative
  // to it stay out of the source tree.
  in_temp.cwd = dir.path();

  auto no_args = RunProgram("orvell-backend", {}, "", in_temp);
  EXPECT_EQ(no_args.exit_code, 0);
  EXPECT_NE(no_args.out.find("orvell-backend CLI"), std::string::npos) << no_args.out;

  auto empty_hook = RunProgram("orvell-backend", {"hook-file"});
  EXPECT_EQ(empty_hook.exit_code, 1);
  // LoggedMessage returns a description instead if the error output is not exactly one log line,
  // so this also checks the format.
  EXPECT_EQ(LoggedMessage(empty_hook), "usage: orvell-backend hook-file <list|get|create|delete> <workspace> [name]");

  // Near misses: a capital letter, a value attached to the word, and a command word that is not
  // the first argument.
  for (std::vector<std::string> args : {std::vector<std::string>{"Hook-file", "list", "x"},
                                        std::vector<std::string>{"hook-file=1"},
                                        std::vector<std::string>{"--dev", "workspace-file", "stat", "x", "y"}}) {
    auto framework = RunProgram("orvell-backend", args, "", in_temp);
    // Looks only for the absence of the one-shot usage text on both streams; how the framework
    // itself responds is left open here.
    EXPECT_EQ(framework.err.find("usage: orvell-backend"), std::string::npos) << framework.err;
    EXPECT_EQ(framework.out.find("usage: orvell-backend"), std::string::npos) << framework.out;
  }
  auto unknown = RunProgram("orvell-backend", {"Hook-file"}, "", in_temp);
  EXPECT_NE(unknown.err.find("unknown command \"Hook-file\""), std::string::npos) << unknown.err;
}

TEST(BackendEntryTest, OneShotCommandsNeverTouchADataDirectory) {
  TempDir dir;
  // The workspace has a hooks directory but no hooks, hence the empty JSON list expected below.
  std::filesystem::create_directories(dir / "ws/kl_hooks");
  ProcessOptions options;
  options.cwd = dir.path();
  // Names a data directory that does not exist yet, so that the last check would notice if the
  // command created it.
  options.env = {"ORVELL_KL_DATA=" + (dir / "data").string()};
  auto listed = RunProgram("orvell-backend", {"hook-file", "list", "ws"}, "", options);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "[]\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

}  // namespace
}  // namespace orvell::testing
