// The migrate command of the backend, through its command line on a fresh
// data directory.

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

// Each test gets its own temporary directory, while the runs inside one test share it, so a later
// command sees what an earlier one left behind.
class MigrateCliTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args, const std::string& input = "", std::vector<std::string> env = {}) {
    // The global flag and the command go before the test's own arguments, and RunProgram then puts
    // the binary in front: {"down", "1"} becomes orvell-backend --dir <temp>/kl_data migrate down
    // 1.
    args.insert(args.begin(), {"--dir", (dir_ / "kl_data").string(), "migrate"});
    ProcessOptions options;
    // The tests look for the migration directories under this working directory, beside kl_data.
    options.cwd = dir_.path();
    options.env = std::move(env);
    options.env.push_back("NO_COLOR=1");
    return RunProgram("orvell-backend", std::move(args), input, options);
  }

  TempDir dir_;
};

TEST_F(MigrateCliTest, RunsMigrationsLikeUpByDefault) {
  // The empty list runs a bare "migrate", which has to behave like "migrate up".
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
  // The input answers the confirmation prompt. Declining is not an error, so the exit code stays
  // 0.
  auto cancelled = Run({"down", "1"}, "n\n");
  EXPECT_EQ(cancelled.exit_code, 0) << cancelled.err;
  EXPECT_NE(cancelled.out.find("The command has been cancelled"), std::string::npos) << cancelled.out;
  // Had the declined "down" reverted something, "up" would now find a migration to apply.
  EXPECT_NE(Run({"up"}).out.find("No new migrations to apply."), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"bogus"}, "unsupported command: \"bogus\""},
      {{"create"}, "missing migration file name"},
  };
  for (const auto& c : cases) {
    // The answer is yes, so the failure can only come from the arguments and not from a declined
    // prompt.
    auto failed = Run(c.args, "y\n");
    EXPECT_EQ(failed.exit_code, 1) << c.message;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
  }
  auto declined = Run({"create", "AddPosts"}, "n\n");
  EXPECT_EQ(declined.exit_code, 0) << declined.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "migrations"));
}

std::vector<std::string> Files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overload a directory that cannot be opened gives an empty list, so a
  // missing one shows up as a wrong count instead of an exception. The order of the names is
  // unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  return names;
}

// Native templates by default; script ones (in the script migrations
// directory) with ORVELL_AUTOMIGRATE.
TEST_F(MigrateCliTest, CreateAndCollectionsWriteNamedFiles) {
  struct Case {
    std::vector<std::string> env;
    const char* dir;
    const char* lang;
  };
  // Both cases run in the same temporary directory but write to different subdirectories, so each
  // still finds exactly two files.
  const Case cases[] = {{{}, "migrations", "cc"}, {{"ORVELL_AUTOMIGRATE=1"}, "kl_migrations", "js"}};
  for (const auto& c : cases) {
    auto created = Run({"create", "AddPosts"}, "y\n", c.env);
    EXPECT_EQ(created.exit_code, 0) << created.err;
    EXPECT_NE(created.out.find("Successfully created file"), std::string::npos) << created.out;
    // The extra argument must not reach the file name, which is checked below as
    // collections_snapshot.
    auto snapshot = Run({"collections", "ignored"}, "y\n", c.env);
    EXPECT_EQ(snapshot.exit_code, 0) << snapshot.err;
    auto files = Files(dir_ / c.dir);
    ASSERT_EQ(files.size(), 2u) << c.dir;
    // Names start with ten digits, so sorting puts the earlier file first. If both carry the same
    // digits, "add_posts" still sorts before "collections_snapshot", which keeps the indexes below
    // stable.
    std::sort(files.begin(), files.end());
    std::string lang = c.lang;
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{10}_add_posts\.)" + lang))) << files[0];
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(\d{10}_collections_snapshot\.)" + lang))) << files[1];
  }
}

// A snapshot replays on an empty data directory: the script migration
// imports every collection again.
TEST_F(MigrateCliTest, ScriptSnapshotAppliesOnAnEmptyDataDirectory) {
  ASSERT_EQ(Run({"collections"}, "y\n", {"ORVELL_AUTOMIGRATE=1"}).exit_code, 0);
  auto files = Files(dir_ / "kl_migrations");
  ASSERT_EQ(files.size(), 1u);
  // Drops the databases but keeps the snapshot, because kl_migrations lies beside kl_data and not
  // inside it.
  std::filesystem::remove_all(dir_ / "kl_data");
  // Runs without ORVELL_AUTOMIGRATE: the variable chose the script format when the file was
  // written, but applying the file does not need it.
  auto applied = Run({"up"});
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_NE(applied.out.find("Applied " + files[0]), std::string::npos) << applied.out << applied.err;
}

}  // namespace
}  // namespace orvell::testing
