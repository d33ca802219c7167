/*
 * Tests recursive removal below a directory descriptor in two hard situations: a tree with more
 * levels than the process may have open descriptors, and a tree containing symbolic links that
 * lead out of it. Removing a plain file or a name that does not exist must succeed as well.
 */
#include "workspace/remove_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workspace/safe_open.h"

namespace orvell::workspace {
namespace {

namespace fs = std::filesystem;

// Builds a chain of `depth` nested directories below `dir_fd`, each holding a
// file, without ever holding more than two descriptors.
void BuildDeepTree(int dir_fd, int depth) {
  // Works on a duplicate because the loop closes current at each level, and the caller's
  // descriptor has to stay open.
  int current = ::dup(dir_fd);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(current, "d", 0700), 0);
    int file = ::openat(current, "f", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    // The child is opened relative to current, so this has to come before current is closed.
    int next = ::openat(current, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(current);
    current = next;
  }
  ::close(current);
}

TEST(RemoveTreeTest, RemovesTreesDeeperThanTheDescriptorLimit) {
  testing::TempDir dir;
  auto root = OpenDirectoryAt(AT_FDCWD, dir.path().c_str());
  ASSERT_TRUE(root);
  ASSERT_EQ(::mkdirat(root->get(), "top", 0700), 0);
  auto top = OpenDirectoryAt(root->get(), "top");
  ASSERT_TRUE(top);
  BuildDeepTree(top->get(), 400);
  top->reset();

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit drops, so the saved value can be restored without privileges. With 64
  // descriptors, a removal that kept one open per level would run out long before level 400.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto removed = RemoveWorkspaceTreeAt(root->get(), "top");
  // Restored before the assertions, since a fatal one returns from the test and would leave the
  // low limit in force for the rest of the process.
  setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(fs::exists(dir / "top"));
}

TEST(RemoveTreeTest, RemovesLinksButNotWhatTheyPointTo) {
  testing::TempDir dir;
  fs::create_directories(dir / "outside/keep");
  std::ofstream(dir / "outside/keep/file") << "x";
  fs::create_directories(dir / "ws/tree/sub");
  // Descending through this link would delete outside/keep/file, whose survival is checked below.
  fs::create_directory_symlink(dir / "outside", dir / "ws/tree/sub/escape");
  fs::create_symlink(dir / "outside/keep/file", dir / "ws/tree/file-link");

  auto ws = OpenDirectoryAt(AT_FDCWD, (dir / "ws").c_str());
  ASSERT_TRUE(ws);
  ASSERT_TRUE(RemoveWorkspaceTreeAt(ws->get(), "tree"));
  EXPECT_FALSE(fs::exists(dir / "ws/tree"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep/file"));

  // Missing entries and plain files are handled too.
  EXPECT_TRUE(RemoveWorkspaceTreeAt(ws->get(), "missing"));
  std::ofstream(dir / "ws/plain") << "x";
  EXPECT_TRUE(RemoveWorkspaceTreeAt(ws->get(), "plain"));
  EXPECT_FALSE(fs::exists(dir / "ws/plain"));
}

}  // namespace
}  // namespace orvell::workspace
