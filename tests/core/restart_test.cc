// Restart replaces the process with the same executable, arguments and
// environment, through a small program that restarts itself.
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

std::string Helper() { return std::string(ORVELL_BIN_DIR) + "/core_restart_helper"; }

TEST(RestartTest, ReplacesTheProcessWithTheSameCommandLine) {
  testing::TempDir dir;
  std::string data_dir = (dir / "kl_data").string();
  auto result = testing::RunProcess({Helper(), "ok", data_dir, "--flag", "two words"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "terminate: restart=1\nrestarted: ok " + data_dir + " --flag two words (round 2)\n");
}

TEST(RestartTest, AFailedReplacementBootstrapsAgainAndFails) {
  testing::TempDir dir;
  auto result = testing::RunProcess({Helper(), "fail", (dir / "kl_data").string()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out, "terminate: restart=1\nrestart failed: argument list too long; bootstrapped=1\n");
}

}  // namespace
}  // namespace orvell
