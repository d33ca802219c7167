#include "workspace/compare_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workspace/safe_open.h"

namespace orvell::workspace {
namespace {

namespace fs = std::filesystem;

class CompareWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fd = OpenDirectoryAt(AT_FDCWD, dir_.path().c_str());
    ASSERT_TRUE(fd);
    dir_fd_ = std::move(*fd);
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  UniqueFd dir_fd_;
};

TEST_F(CompareWriteTest, MissingCreatesOnlyWhenNothingHasTheName) {
  ASSERT_TRUE(CompareWriteWorkspaceFile(dir_fd_.get(), "new.txt", "one", "missing"));
  EXPECT_EQ(Read("new.txt"), "one");
  EXPECT_EQ(fs::status(dir_ / "new.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::hard_link_count(dir_ / "new.txt"), 1u);

  fs::create_symlink("nowhere", dir_ / "dangling");
  for (const char* name : {"new.txt", "dangling"}) {
    auto again = CompareWriteWorkspaceFile(dir_fd_.get(), name, "two", "missing");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "workspace file changed before compare-write");
  }
  EXPECT_EQ(Read("new.txt"), "one");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dangling", "new.txt"}));
}

TEST_F(CompareWriteTest, DigestReplacesOnlyTheNamedVersion) {
  std::ofstream(dir_ / "run.sh") << "old";
  fs::permissions(dir_ / "run.sh", fs::perms::owner_all);
  std::string digest = Sha256Hex("old");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto stale = CompareWriteWorkspaceFile(dir_fd_.get(), "run.sh", "new", Sha256Hex("other"));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "workspace file changed before compare-write");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"run.sh"}));

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  for (const std::string& bad : {upper, digest.substr(1), " " + digest, std::string("Missing")}) {
    auto refused = CompareWriteWorkspaceFile(dir_fd_.get(), "run.sh", "new", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "compare-write expected value must be a SHA-256 digest or missing");
  }

  ASSERT_TRUE(CompareWriteWorkspaceFile(dir_fd_.get(), "run.sh", "new", digest));
  EXPECT_EQ(Read("run.sh"), "new");
  EXPECT_EQ(fs::status(dir_ / "run.sh").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"run.sh"}));
}

TEST_F(CompareWriteTest, RefusesSharedAndMissingTargets) {
  std::ofstream(dir_ / "a.txt") << "x";
  fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt");
  auto shared = CompareWriteWorkspaceFile(dir_fd_.get(), "a.txt", "y", Sha256Hex("x"));
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), "a.txt must be a private regular non-symlink file");
  auto missing = CompareWriteWorkspaceFile(dir_fd_.get(), "none.txt", "y", Sha256Hex("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such file or directory");
}

// Writers that each read a counter and compare-write its successor: if any
// update were lost, the final count would be lower than the successes.
TEST_F(CompareWriteTest, ConcurrentWritersNeverLoseAnUpdate) {
  std::ofstream(dir_ / "counter") << "0";
  std::atomic<int> successes = 0;
  std::atomic<int> unexpected = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        auto current = ReadWorkspaceRegularAt(dir_fd_.get(), "counter");
        if (!current) continue;  // momentarily swapped out by another writer
        std::string next = std::to_string(std::stoi(current->bytes) + 1);
        auto written = CompareWriteWorkspaceFile(dir_fd_.get(), "counter", next, Sha256Hex(current->bytes));
        if (written) {
          ++successes;
        } else if (written.error().message().find("changed") == std::string::npos) {
          ++unexpected;
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(successes.load(), 0);
  EXPECT_EQ(Read("counter"), std::to_string(successes.load()));
}

}  // namespace
}  // namespace orvell::workspace
