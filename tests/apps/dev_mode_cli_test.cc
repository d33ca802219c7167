// Development mode of the backend: statements of data.db printed on standard
// output with the builder notation rewritten.
#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

TEST(DevModeCliTest, PrintsEveryStatementOfTheMainDatabase) {
  TempDir dir;
  ProcessOptions options;
  options.cwd = dir.path();
  options.env = {"NO_COLOR=1"};
  auto run = [&](bool dev) {
    std::vector<std::string> args = {"--dir", (dir / "kl_data").string()};
    if (dev) args.push_back("--dev");
    for (const char* arg : {"superuser", "upsert", "admin@example.com", "1234567890"}) args.push_back(arg);
    return RunProgram("orvell-backend", args, "", options);
  };

  auto dev = run(true);
  ASSERT_EQ(dev.exit_code, 0) << dev.err;
  static const std::regex kLookup(
      R"((^|\n)\[\d+\.00ms\] SELECT `_superusers`\.\* FROM `_superusers` WHERE `email` = \{:\w+\} LIMIT 1\n)");
  EXPECT_TRUE(std::regex_search(dev.out, kLookup)) << dev.out;
  // Bound values are not printed: the saved password hash and token key stay off the console.
  EXPECT_EQ(dev.out.find("$2"), std::string::npos);
  EXPECT_EQ(dev.out.find("[["), std::string::npos);
  EXPECT_EQ(dev.out.find("{{"), std::string::npos);
  EXPECT_TRUE(dev.out.ends_with("Successfully saved superuser \"admin@example.com\"!\n")) << dev.out;

  auto quiet = run(false);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "Successfully saved superuser \"admin@example.com\"!\n");
}

}  // namespace
}  // namespace orvell::testing
