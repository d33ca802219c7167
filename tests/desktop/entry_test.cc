/*
 * Checks how command words are dispatched, which line is printed and which status comes back. Most
 * tests call RunDesktopCommand in this process with a FakePlatform and pass the outcome through
 * RenderOutcome. The last test starts the built program and compares its output and exit code,
 * which covers the path the in-process tests skip.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/desktop_command.h"
#include "desktop/fake_platform.h"
#include "support/process.h"

namespace orvell::desktop {
namespace {

struct Printed {
  std::string line;
  int status;
};

// The caller owns the platform, so a test can set it up before the run and read its log
// afterwards.
Printed RunWith(std::vector<std::string> args, FakePlatform& platform) {
  Outcome outcome = RunDesktopCommand(args, platform);
  return Printed{RenderOutcome(outcome), outcome.status};
}

TEST(DesktopEntry, DispatchTable) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    int status;
  };
  // "Click" shows that subcommand names are case-sensitive. Usage errors give status 2, and
  // ax-trust, the one success here, gives 0.
  const Case cases[] = {
      {{}, "{\"error\":\"usage: orvell-desktop <ax-trust|ax-snapshot|click|move|type|key|capture>\"}\n", 2},
      {{"Click", "1", "2"}, "{\"error\":\"unknown subcommand: Click\"}\n", 2},
      {{"--version"}, "{\"error\":\"unknown subcommand: --version\"}\n", 2},
      {{"ax-trust"}, "{\"trusted\":true}\n", 0},
      {{"click"}, "{\"error\":\"click needs X Y\"}\n", 2},
      {{"move", "1"}, "{\"error\":\"move needs X Y\"}\n", 2},
      {{"type"}, "{\"error\":\"type needs text\"}\n", 2},
      {{"key"}, "{\"error\":\"key needs a spec (e.g. enter, cmd+space)\"}\n", 2},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    Printed run = RunWith(c.args, platform);
    EXPECT_EQ(run.line, c.line) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    // A rejected command must fail before it posts input, and ax-trust succeeds without posting.
    EXPECT_TRUE(platform.log.empty()) << ::testing::PrintToString(c.args);
  }
}

TEST(DesktopEntry, HelpPrintsTwoPlainLines) {
  for (std::string word : {"--help", "-h", "help"}) {
    FakePlatform platform;
    // The extra word shows that arguments after a help word do not matter.
    Printed run = RunWith({word, "ignored"}, platform);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.line,
              "orvell-desktop \xE2\x80\x94 macOS computer-control helper (ADR 0024 Phase 2)\n"
              "subcommands: ax-trust | ax-snapshot | click X Y | move X Y | type <text> | key <spec> | capture\n");
  }
}

TEST(DesktopEntry, UntrustedProcess) {
  FakePlatform platform;
  platform.trusted = false;
  EXPECT_EQ(RunWith({"ax-trust"}, platform).line, "{\"trusted\":false}\n");
}

TEST(DesktopEntry, ResultThatIsNotUtf8BecomesTheEncodeError) {
  FakePlatform platform;
  // The byte 0xFF cannot occur in UTF-8. An unknown word is echoed in the error message, so this
  // one makes the whole result impossible to encode.
  Printed run = RunWith({"bad\xFFword"}, platform);
  EXPECT_EQ(run.line, "{\"error\":\"failed to encode result\"}\n");
  EXPECT_EQ(run.status, 2);  // the subcommand's own status stays
}

TEST(DesktopEntry, TextIsEscapedAsJson) {
  FakePlatform platform;
  // The argument holds a quote, a backslash and a real newline. The newline must come out as a
  // backslash and an n, or the result would span two lines.
  Printed run = RunWith({"a\"b\\c\n"}, platform);
  EXPECT_EQ(run.line, "{\"error\":\"unknown subcommand: a\\\"b\\\\c\\n\"}\n");
}

// The real program: what it prints and the exit status the host sees.
TEST(DesktopEntry, ProgramPrintsOneLineAndExitsWithTheStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{}, "{\"error\":\"usage: orvell-desktop <ax-trust|ax-snapshot|click|move|type|key|capture>\"}\n", 2},
      {{"Click", "1", "2"}, "{\"error\":\"unknown subcommand: Click\"}\n", 2},
      {{"click", "1"}, "{\"error\":\"click needs X Y\"}\n", 2},
      {{"key"}, "{\"error\":\"key needs a spec (e.g. enter, cmd+space)\"}\n", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {std::string(ORVELL_BIN_DIR) + "/orvell-desktop"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    orvell::testing::ProcessResult run = orvell::testing::RunProcess(argv);
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exit_code, c.status) << ::testing::PrintToString(c.args);
  }
  // Only the start is compared here; the full help text is checked in HelpPrintsTwoPlainLines.
  orvell::testing::ProcessResult help = orvell::testing::RunProcess({std::string(ORVELL_BIN_DIR) + "/orvell-desktop", "help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("orvell-desktop \xE2\x80\x94 macOS computer-control helper")) << help.out;
}

}  // namespace
}  // namespace orvell::desktop
