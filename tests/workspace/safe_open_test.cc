/*
 * Tests opening and reading workspace files without following symbolic links. The fixture creates
 * a workspace beside an outside directory, each holding a file.txt with different content. The
 * tests then put links, extra hard links, a FIFO and oversized files in the way and compare the
 * exact error, which tells which rule refused the path.
 */
#include "workspace/safe_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvell::workspace {
namespace {

namespace fs = std::filesystem;

class SafeOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "ws/a/b");
    fs::create_directories(dir_ / "outside");
    Write("ws/a/b/file.txt", "inside");
    Write("outside/file.txt", "outside");
  }
  void Write(const std::string& relative, const std::string& content) { std::ofstream(dir_ / relative) << content; }
  std::string Workspace() const { return (dir_ / "ws").string(); }

  testing::TempDir dir_;
};

TEST_F(SafeOpenTest, ReadsThroughRealDirectories) {
  auto bytes = ReadWorkspaceFile(Workspace(), "a/b/file.txt");
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "inside");
}

TEST_F(SafeOpenTest, NeverFollowsASymbolicLinkAnywhere) {
  // Links to places inside and outside the workspace, at every position of the path.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "ws/out");
  // Relative targets resolve from the link's own directory, so in leads to ws/a and bee to ws/a/b.
  // Both stay inside the workspace and are refused all the same.
  fs::create_directory_symlink("a", dir_ / "ws/in");
  fs::create_directory_symlink("b", dir_ / "ws/a/bee");
  fs::create_symlink("file.txt", dir_ / "ws/a/b/link.txt");
  fs::create_directory_symlink(dir_ / "ws", dir_ / "ws-link");

  struct Case {
    std::string workspace;
    std::string path;
    std::string error;
  };
  // The message shows where the walk stopped. A bad directory is named in an "open workspace
  // parent" error, a link in the last place gets the regular-file error, and a link standing for
  // the workspace itself is reported without a component. For a/bee/file.txt the name given is
  // bee, not a/bee.
  const Case cases[] = {
      {Workspace(), "out/file.txt", "open workspace parent out: too many levels of symbolic links"},
      {Workspace(), "in/b/file.txt", "open workspace parent in: too many levels of symbolic links"},
      {Workspace(), "a/bee/file.txt", "open workspace parent bee: too many levels of symbolic links"},
      {Workspace(), "a/b/link.txt", "link.txt must be a regular non-symlink file"},
      {(dir_ / "ws-link").string(), "a/b/file.txt", "open workspace: too many levels of symbolic links"},
      {Workspace(), "a/b/file.txt/x", "open workspace parent file.txt: not a directory"},
      {Workspace(), "a/missing/x", "open workspace parent missing: no such file or directory"},
      {Workspace(), "a/b/missing.txt", "no such file or directory"},
  };
  for (const auto& c : cases) {
    auto bytes = ReadWorkspaceFile(c.workspace, c.path);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error().message(), c.error) << c.path;
  }
  // The link is the last component here and a directory is wanted; opening a directory must refuse
  // it just as reading a file does.
  auto dir = OpenWorkspaceDirectory(Workspace(), "in");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "too many levels of symbolic links");
}

TEST_F(SafeOpenTest, RefusesFilesWithSeveralHardLinks) {
  // file.txt now has a link count of 2. Both the path-based and the descriptor-based reader must
  // refuse it, each with its own wording.
  fs::create_hard_link(dir_ / "ws/a/b/file.txt", dir_ / "ws/a/b/second.txt");
  auto bytes = ReadWorkspaceFile(Workspace(), "a/b/file.txt");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "file.txt must have exactly one hard link");

  auto dir = OpenWorkspaceDirectory(Workspace(), "a/b");
  ASSERT_TRUE(dir);
  auto content = ReadWorkspaceRegularAt(dir->get(), "file.txt");
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().message(), "file.txt must be a private regular non-symlink file");
}

TEST_F(SafeOpenTest, SpecialFilesNeverBlockTheOpen) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // blocking open would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((dir_ / "ws/a/pipe").c_str(), 0600), 0);
  auto bytes = ReadWorkspaceFile(Workspace(), "a/pipe");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "pipe must be a regular non-symlink file");
}

TEST_F(SafeOpenTest, EnforcesTheContentLimit) {
  // The limit is inclusive: 4194304 bytes (4 * 1024 * 1024) are read in full, and one byte more is
  // refused.
  Write("ws/a/exact.bin", std::string(4194304, 'x'));
  Write("ws/a/over.bin", std::string(4194305, 'x'));
  auto exact = ReadWorkspaceFile(Workspace(), "a/exact.bin");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 4194304u);
  auto over = ReadWorkspaceFile(Workspace(), "a/over.bin");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "workspace file exceeds 4194304 bytes");
}

}  // namespace
}  // namespace orvell::workspace
