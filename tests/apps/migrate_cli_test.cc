// The migrate command of the backend, through its command line on a fresh
// data directory.

#include <filesystem>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

class MigrateCliTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--dir", (dir_ / "kl_data").string(), "migrate"});
    ProcessOptions options;
    options.cwd = dir_.path();
    options.env = {"NO_COLOR=1"};
    return RunProgram("orvell-backend", std::move(args), input, options);
  }

  TempDir dir_;
};

TEST_F(MigrateCliTest, RunsMigrationsLikeUpByDefault) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"up"}}) {
    auto ran = Run(args);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_NE(ran.out.find("No new migrations to apply."), std::string::npos) << ran.out;
  }
  auto synced = Run({"history-sync"});
  EXPECT_EQ(synced.exit_code, 0) << synced.err;
  EXPECT_NE(synced.out.find("The _migrations table was synced"), std::string::npos) << synced.out;
}

TEST_F(MigrateCliTest, RefusedAnswersAndBadArgumentsChangeNothing) {
  auto cancelled = Run({"down", "1"}, "n\n");
  EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
  EXPECT_NE(cancelled.out.find("The command has been cancelled"), std::string::npos) << cancelled.out;
  EXPECT_NE(Run({"up"}).out.find("No new migrations to apply."), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"bogus"}, "unsupported command: \"bogus\""},
      {{"create"}, "missing migration file name"},
      {{"collections"}, "failed to resolve template"},
  };
  for (const auto& c : cases) {
    auto failed = Run(c.args, "y\n");
    EXPECT_EQ(failed.exit_code, 1) << c.message;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
  }
  auto declined = Run({"create", "AddPosts"}, "n\n");
  EXPECT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "migrations"));
}

}  // namespace
}  // namespace orvell::testing
