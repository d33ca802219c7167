/*
 * Tests a conditional file write: the caller names the version it expects, either by the SHA-256
 * digest of the current content or by the word missing, and the write must fail if the file no
 * longer matches. The fixture holds a directory descriptor for the calls, while Read and Entries
 * inspect the outcome by path. Comparing the full entry list also reveals temporary files left
 * behind. The last test races several threads to check that no update vanishes unnoticed.
 */
#include "workspace/compare_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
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
    // directory_iterator yields names in an unspecified order, so they are sorted to be
    // comparable.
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
  // A count of 1 means that no second name, such as a temporary one, still refers to the new file.
  EXPECT_EQ(fs::hard_link_count(dir_ / "new.txt"), 1u);

  // The link's target does not exist, yet the name itself is taken, so missing must not match. A
  // check that followed the link would find nothing there.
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
  // Near misses of the accepted forms: upper-case hex, 63 digits, a leading space and a
  // capitalised Missing. They must be rejected as malformed, not reported as a changed file.
  for (const std::string& bad : {upper, digest.substr(1), " " + digest, std::string("Missing")}) {
    auto refused = CompareWriteWorkspaceFile(dir_fd_.get(), "run.sh", "new", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "compare-write expected value must be a SHA-256 digest or missing");
  }

  ASSERT_TRUE(CompareWriteWorkspaceFile(dir_fd_.get(), "run.sh", "new", digest));
  EXPECT_EQ(Read("run.sh"), "new");
  // The replacement keeps the old file's owner-execute bit instead of the 0600 that a newly
  // created file gets.
  EXPECT_EQ(fs::status(dir_ / "run.sh").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"run.sh"}));
}

TEST_F(CompareWriteTest, RefusesSharedAndMissingTargets) {
  std::ofstream(dir_ / "a.txt") << "x";
  // b.txt gives the same file a second link, so replacing a.txt is refused even though the digest
  // matches.
  fs::create_hard_link(dir_ / "a.txt", dir_ / "b.txt");
  auto shared = CompareWriteWorkspaceFile(dir_fd_.get(), "a.txt", "y", Sha256Hex("x"));
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message(), "a.txt must be a private regular non-symlink file");
  auto missing = CompareWriteWorkspaceFile(dir_fd_.get(), "none.txt", "y", Sha256Hex("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no such file or directory");
}

// Writers that each read a counter and compare-write its successor. A
// successful version may only disappear by being the base that a later
// successful write named; when another writer's rollback races with it, that
// writer's error names the temporary file that keeps it. So every version
// written must be a named base, the final content or a preserved file.
TEST_F(CompareWriteTest, ConcurrentWritersNeverLoseAnUpdateSilently) {
  std::ofstream(dir_ / "counter") << "0";
  std::mutex mu;
  std::vector<std::string> written_values;
  std::set<std::string> replaced_bases;
  std::vector<std::string> unexpected;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) {
        auto current = ReadWorkspaceRegularAt(dir_fd_.get(), "counter");
        if (!current) continue;  // momentarily swapped out by another writer
        // Unique per write, so a blind overwrite of an equal value shows too.
        std::string next =
            std::to_string(std::stoi(current->bytes) + 1) + "|" + std::to_string(w) + "|" + std::to_string(i);
        // stoi stops at the first bar, so content 7|2|13 read by writer 0 in round 5 becomes
        // 8|0|5. The digest comes from the very bytes the successor was computed from, which ties
        // the write to that version.
        auto written = CompareWriteWorkspaceFile(dir_fd_.get(), "counter", next, Sha256Hex(current->bytes));
        // Only the bookkeeping is locked; the read and the write above run without the mutex so
        // that the threads really race.
        std::lock_guard lock(mu);
        if (written) {
          written_values.push_back(next);
          replaced_bases.insert(current->bytes);
        }
        else if (written.error().message().find("changed") == std::string::npos)
          unexpected.push_back(written.error().message());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // gtest evaluates the streamed text only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  ASSERT_FALSE(written_values.empty());

  std::set<std::string> surviving;
  // Reads each remaining file, so versions preserved in temporary files count as well as the final
  // counter.
  for (const auto& name : Entries()) surviving.insert(Read(name));
  for (const auto& value : written_values)
    EXPECT_TRUE(surviving.count(value) || replaced_bases.count(value)) << "lost version " << value;
}

}  // namespace
}  // namespace orvell::workspace
