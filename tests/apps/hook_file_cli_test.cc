// Black-box tests of `orvell-backend hook-file`.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

namespace fs = std::filesystem;

// Expected for fewer than two or more than three arguments after hook-file, as the first cases of
// the table below show.
constexpr const char* kUsage = "usage: orvell-backend hook-file <list|get|create|delete> <workspace> [name]";

// Gives each test its own workspace with an empty kl_hooks directory. Tests go through Ok and Err,
// which run the program and check its exit code, and plant files directly where the program itself
// would refuse to make them.
class HookFileCliTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "ws/kl_hooks"); }
  std::string Ws() const { return (dir_ / "ws").string(); }
  fs::path Hooks() const { return dir_ / "ws/kl_hooks"; }
  // Bypasses the program, so a test can place names and sizes that create does not accept.
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(Hooks() / name, std::ios::binary) << content;
  }
  ProcessResult Hook(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "hook-file");
    return RunProgram("orvell-backend", args, input);
  }
  // Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function;
  // after a failure the caller goes on with whatever output there was.
  std::string Ok(std::vector<std::string> args, const std::string& input = "") {
    auto result = Hook(args, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }
  // A failed operation must also leave standard output empty, so a caller never mistakes partial
  // output for a result.
  std::string Err(std::vector<std::string> args, const std::string& input = "") {
    auto result = Hook(args, input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    return LoggedMessage(result);
  }

  TempDir dir_;
};

// The workspace /nonexistent reveals the order of the checks: a bad filename is reported although
// the workspace cannot be opened, while a good one gets as far as the open error.
TEST_F(HookFileCliTest, ArgumentChecksComeBeforeTheWorkspace) {
  // This length is still accepted; the table puts one more "a" in front, and the resulting 207
  // characters are refused.
  std::string longest = "a" + std::string(199, 'b') + ".kl.js";  // 206 characters
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, kUsage},
      {{"list"}, kUsage},
      {{"get", "/x", "a.kl.js", "extra"}, kUsage},
      {{"get", "/nonexistent", ""}, "invalid hook filename"},
      {{"get", "/nonexistent", "x.kl.ts"}, "invalid hook filename"},
      {{"get", "/nonexistent", ".hidden.kl.js"}, "invalid hook filename"},
      {{"get", "/nonexistent", "_a.kl.js"}, "invalid hook filename"},
      {{"get", "/nonexistent", "a/b.kl.js"}, "invalid hook filename"},
      {{"get", "/nonexistent", "a" + longest}, "invalid hook filename"},
      {{"get", "/nonexistent", longest}, "open workspace: no such file or directory"},
      {{"bogus", "/nonexistent"}, "open workspace: no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(Err(c.args), c.message);
  // With a real workspace the operation name is finally judged; the same name with /nonexistent
  // stops at the open error above.
  EXPECT_EQ(Err({"bogus", Ws()}), "unknown hook-file operation: bogus");
}

TEST_F(HookFileCliTest, WorkspaceAndHooksDirectoryMustBeReal) {
  fs::create_directory_symlink(dir_ / "ws", dir_ / "ws-link");
  fs::create_directories(dir_ / "bare");
  fs::create_directories(dir_ / "linked");
  // The link leads to a valid hooks directory, so the refusal is due to the link itself and not to
  // its target.
  fs::create_directory_symlink(Hooks(), dir_ / "linked/kl_hooks");
  EXPECT_EQ(Err({"list", (dir_ / "ws-link").string()}), "open workspace: too many levels of symbolic links");
  EXPECT_EQ(Err({"list", (dir_ / "bare").string()}), "open workspace kl_hooks: no such file or directory");
  EXPECT_EQ(Err({"list", (dir_ / "linked").string()}), "open workspace kl_hooks: too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(dir_ / "bare/kl_hooks")) << "the hooks directory is never created";
}

TEST_F(HookFileCliTest, ListShowsOnlyRealHookFilesSorted) {
  EXPECT_EQ(Ok({"list", Ws()}), "[]\n");
  // Written with b before a, so the sorted result cannot come from creation order. Names that do
  // not qualify are skipped silently, unlike the directory and the link below, which make the
  // whole listing fail.
  for (const char* name : {"b.kl.js", "a.kl.js", "readme.txt", "x.kl.ts", ".hidden.kl.js"}) Write(name, "x");
  EXPECT_EQ(Ok({"list", Ws()}), "[\"a.kl.js\",\"b.kl.js\"]\n");
  EXPECT_EQ(Err({"list", Ws(), "a.kl.js"}), "list does not accept a filename");
  fs::create_directory(Hooks() / "dir.kl.js");
  EXPECT_EQ(Err({"list", Ws()}), "dir.kl.js must be a real hook file");
  // Removed first so that the next error can only come from the link.
  fs::remove(Hooks() / "dir.kl.js");
  fs::create_symlink("a.kl.js", Hooks() / "link.kl.js");
  EXPECT_EQ(Err({"list", Ws()}), "link.kl.js must be a real hook file");
}

TEST_F(HookFileCliTest, GetCreateDelete) {
  EXPECT_EQ(Err({"get", Ws()}), "get needs a filename");
  EXPECT_EQ(Err({"create", Ws()}), "create needs a filename");
  EXPECT_EQ(Err({"delete", Ws()}), "delete needs a filename");
  EXPECT_EQ(Err({"get", Ws(), "none.kl.js"}), "no such file or directory");
  // Deleting a missing hook succeeds and reports false, whereas get treats it as an error.
  EXPECT_EQ(Ok({"delete", Ws(), "none.kl.js"}), "{\"deleted\":false}\n");

  // The explicit length is needed because the constructor would otherwise stop at the NUL after
  // "bin"; the 9 bytes are 3 + 1 + 3 + 1 + 1.
  std::string binary("bin\0ary\xff\n", 9);
  EXPECT_EQ(Ok({"create", Ws(), "a.kl.js"}, binary), "");
  EXPECT_EQ(Ok({"get", Ws(), "a.kl.js"}), binary);
  EXPECT_EQ(fs::status(Hooks() / "a.kl.js").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Err({"create", Ws(), "a.kl.js"}, "other"), "file exists");
  // The refused create must not have touched the first content.
  EXPECT_EQ(Ok({"get", Ws(), "a.kl.js"}), binary);

  // The target does not exist, so a create that followed the link would make a new file named
  // nowhere instead of failing.
  fs::create_symlink("nowhere", Hooks() / "dangling.kl.js");
  EXPECT_EQ(Err({"create", Ws(), "dangling.kl.js"}, "x"), "file exists");
  EXPECT_EQ(Err({"get", Ws(), "dangling.kl.js"}), "too many levels of symbolic links");
  EXPECT_EQ(Err({"delete", Ws(), "dangling.kl.js"}), "dangling.kl.js must be a real hook file");
  // Checked with is_symlink because exists follows the link and would report false for a dangling
  // one.
  EXPECT_TRUE(fs::is_symlink(Hooks() / "dangling.kl.js"));

  EXPECT_EQ(Ok({"delete", Ws(), "a.kl.js"}), "{\"deleted\":true}\n");
  EXPECT_FALSE(fs::exists(Hooks() / "a.kl.js"));
}

TEST_F(HookFileCliTest, SizeLimit) {
  // Exactly 4 * 1024 * 1024 bytes; the limit is inclusive, so this size passes and one byte more
  // fails.
  std::string exact(4194304, 'x');
  EXPECT_EQ(Ok({"create", Ws(), "exact.kl.js"}, exact), "");
  EXPECT_EQ(Ok({"get", Ws(), "exact.kl.js"}).size(), exact.size());
  EXPECT_EQ(Err({"create", Ws(), "over.kl.js"}, exact + "x"), "over.kl.js exceeds 4194304 bytes");
  EXPECT_FALSE(fs::exists(Hooks() / "over.kl.js"));
  // Planted directly because create refuses this size, which shows that get applies the limit on
  // its own.
  Write("big.kl.js", exact + "x");
  EXPECT_EQ(Err({"get", Ws(), "big.kl.js"}), "big.kl.js exceeds 4194304 bytes");
}

TEST_F(HookFileCliTest, SpecialFilesAreRefusedWithoutBlocking) {
  // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would hang
  // the test.
  ASSERT_EQ(mkfifo((Hooks() / "pipe.kl.js").c_str(), 0600), 0);
  EXPECT_EQ(Err({"get", Ws(), "pipe.kl.js"}), "pipe.kl.js must be a real hook file");
  EXPECT_EQ(Err({"delete", Ws(), "pipe.kl.js"}), "pipe.kl.js must be a real hook file");
  EXPECT_EQ(Err({"list", Ws()}), "pipe.kl.js must be a real hook file");
}

}  // namespace
}  // namespace orvell::testing
