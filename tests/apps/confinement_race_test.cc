// Races the workspace commands against another process that keeps swapping a
// workspace directory for a symbolic link to a folder outside the workspace.
// Whatever the timing, nothing outside may ever be created, changed or removed.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

namespace fs = std::filesystem;

// Maps each path below root, taken relative to it, to its file content, or to "<dir>" for anything
// that is not a regular file. Comparing two such maps shows a created, removed or rewritten entry;
// permissions and times are not recorded.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string content = "<dir>";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      content = text.str();
    }
    entries[fs::relative(entry.path(), root)] = content;
  }
  return entries;
}

// A child process that swaps ws/d and ws/evil (a link to the outside folder)
// until it is killed.
class Swapper {
 public:
  explicit Swapper(const fs::path& ws) {
    pid_ = fork();
    if (pid_ == 0) {
      // Has the kernel kill the child if the test process dies before the destructor runs;
      // otherwise the endless loop below would outlive it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int dir = open(ws.c_str(), O_RDONLY | O_DIRECTORY);
      while (true) renameat2(dir, "d", dir, "evil", RENAME_EXCHANGE);
    }
  }
  ~Swapper() {
    // Waiting after the kill means no swap can happen once the destructor returns.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

TEST(ConfinementRaceTest, NothingOutsideTheWorkspaceIsEverTouched) {
  TempDir dir;
  fs::path ws = dir / "ws";
  fs::path outside = dir / "outside";
  fs::create_directories(ws / "d/sub");
  // The outside folder repeats the names file.txt and sub, so a command that followed the link
  // would find a real target and the damage would show.
  fs::create_directories(outside / "sub");
  std::ofstream(ws / "d/file.txt") << "inside";
  std::ofstream(outside / "file.txt") << "outside";
  std::ofstream(outside / "sub/keep.txt") << "keep";
  fs::create_directory_symlink(outside, ws / "evil");
  const auto before = Snapshot(outside);

  int succeeded = 0;
  std::set<std::string> unexpected;
  {
    // Lives only in this block, so the swapping has ended before the final snapshot is taken.
    Swapper swapper(ws);
    // Within a round later commands restore what earlier ones took away: mkdir brings back d/sub
    // after remove-tree, and removing d/made.txt lets the next compare-write expect a missing file
    // again.
    const std::vector<std::vector<std::string>> commands = {
        {"workspace-file", "write", ws, "d/file.txt"},
        {"workspace-file", "write", ws, "d/sub/new.txt"},
        {"workspace-file", "remove-file", ws, "d/file.txt"},
        {"workspace-file", "remove-tree", ws, "d/sub"},
        {"workspace-file", "mkdir", ws, "d/sub"},
        {"workspace-file", "compare-write", ws, "d/made.txt", "missing"},
        {"workspace-file", "remove-file", ws, "d/made.txt"},
        {"workspace-run", ws, "d", "touch", "touched.txt"},
    };
    for (int round = 0; round < 25; ++round) {
      for (const auto& command : commands) {
        auto result = RunProgram("orvell-backend", command, "payload");
        if (result.exit_code == 0) {
          ++succeeded;
          continue;
        }
        // A failure is accepted only when its message names an effect the swapping or the commands
        // themselves can have.
        std::string message = LoggedMessage(result);
        bool expected = false;
        for (const char* cause : {"too many levels of symbolic links", "not a directory", "no such file or directory",
                                  "directory not empty", "changed before compare-write",
                                  "workspace directory must be a real non-symlink directory"})
          expected = expected || message.find(cause) != std::string::npos;
        if (!expected) unexpected.insert(message);
      }
    }
  }
  EXPECT_EQ(Snapshot(outside), before);
  // Guards against an empty pass, where each command failed and so nothing outside could have
  // changed.
  EXPECT_GT(succeeded, 0);
  // The streamed value is evaluated only when the check fails, so begin() is never dereferenced on
  // an empty set.
  EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
}

}  // namespace
}  // namespace orvell::testing
