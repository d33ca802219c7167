// The superuser command of the backend, through its command line on a fresh
// data directory.

#include <filesystem>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

// Each Run starts a new process on the same kl_data directory, so within one test the state passes
// from command to command only through what is stored there.
class SuperuserCliTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args) {
    // Puts the global option and the subcommand in front: {"ips"} becomes --dir, the path,
    // superuser, ips.
    args.insert(args.begin(), {"--dir", (dir_ / "kl_data").string(), "superuser"});
    ProcessOptions options;
    options.cwd = dir_.path();
    // Asks for output without colour codes, which the exact comparisons of standard output depend
    // on.
    options.env = {"NO_COLOR=1"};
    return RunProgram("orvell-backend", std::move(args), "", options);
  }

  TempDir dir_;
};

// One long scenario whose steps build on each other, so their order matters: accounts made early
// are changed, deleted and counted on later.
TEST_F(SuperuserCliTest, ManagesSuperusersOnAFreshDataDirectory) {
  auto upserted = Run({"upsert", "admin@example.com", "1234567890"});
  // Fatal, because the remaining steps need the data directory and the account that this first
  // command creates.
  ASSERT_EQ(upserted.exit_code, 0) << upserted.err;
  EXPECT_EQ(upserted.out, "Successfully saved superuser \"admin@example.com\"!\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "kl_data/data.db"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "kl_data/auxiliary.db"));

  // Upsert accepts an address that already exists, here with another password, while create
  // refuses one further down.
  auto again = Run({"upsert", "admin@example.com", "0987654321"});
  EXPECT_EQ(again.exit_code, 0) << again.err;

  auto created = Run({"create", "second@example.com", "1234567890"});
  EXPECT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, "Successfully created new superuser \"second@example.com\"!\n");
  auto duplicate = Run({"create", "second@example.com", "1234567890"});
  EXPECT_EQ(duplicate.exit_code, 1);
  EXPECT_NE(duplicate.err.find("failed to create new superuser account"), std::string::npos) << duplicate.err;

  auto updated = Run({"update", "second@example.com", "abcdefghijk"});
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, "Successfully changed superuser \"second@example.com\" password!\n");

  auto deleted = Run({"delete", "second@example.com"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Successfully deleted superuser \"second@example.com\"!\n");
  // Deleting an account that is already gone exits with 0 and only says so.
  auto missing = Run({"delete", "second@example.com"});
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_EQ(missing.out, "superuser \"second@example.com\" is missing or already deleted\n");

  auto last = Run({"delete", "admin@example.com"});
  EXPECT_EQ(last.exit_code, 1);
  EXPECT_NE(last.err.find("failed to delete superuser \"admin@example.com\""), std::string::npos) << last.err;

  // The listing draws the last entry with a closing corner and the one before it with a branch;
  // without addresses the same command clears the setting.
  auto ips = Run({"ips", "127.0.0.1", "10.0.0.0/24"});
  EXPECT_EQ(ips.exit_code, 0) << ips.err;
  EXPECT_EQ(ips.out, "Successfully updated SuperuserIPs setting:\n├─ 127.0.0.1\n└─ 10.0.0.0/24\n");
  auto cleared = Run({"ips"});
  EXPECT_EQ(cleared.out, "Successfully cleared SuperuserIPs setting!\n");

  // The account still exists because its deletion failed above, so the error concerns the OTP
  // setting and not an unknown address.
  auto otp = Run({"otp", "admin@example.com"});
  EXPECT_EQ(otp.exit_code, 1);
  EXPECT_NE(otp.err.find("OTP auth is not enabled for the _superusers collection"), std::string::npos) << otp.err;
}

TEST_F(SuperuserCliTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    // Only a part of the expected error text, searched for anywhere in standard error.
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"upsert", "admin@example.com"}, "missing email and password arguments"},
      {{"create", "not-an-email", "1234567890"}, "missing or invalid email address"},
      {{"update", "nobody@example.com", "1234567890"}, "superuser with email \"nobody@example.com\" doesn't exist"},
      {{"delete"}, "invalid or missing email address"},
      {{"otp", "bad"}, "invalid or missing email address"},
      {{"upsert", "admin@example.com", "short"}, "failed to upsert superuser account"},
  };
  // The cases share one data directory but none depends on another, as each command is expected to
  // fail.
  for (const auto& test : cases) {
    auto result = Run(test.args);
    EXPECT_EQ(result.exit_code, 1) << test.args[0];
    EXPECT_NE(result.err.find(test.message), std::string::npos) << test.args[0] << ": " << result.err;
  }
}

}  // namespace
}  // namespace orvell::testing
