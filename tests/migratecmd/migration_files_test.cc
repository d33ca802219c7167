/*
 * Checks how migration files are named and written: names must sort in the order they were handed
 * out, and an existing file must survive a second write.
 */
#include "migratecmd/migration_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace orvell::migratecmd {
namespace {

// A name ending in "test", in either letter case shown, gets a trailing underscore; "tests" does
// not end that way and stays as it is.
TEST(MigrationFilesTest, AutomigrateNamesMarkTestSuffixes) {
  struct Case {
    const char* action;
    const char* collection;
    const char* name;
  };
  const Case cases[] = {
      {"created", "LoadTest", "created_LoadTest_"},
      {"updated", "MY_TEST", "updated_MY_TEST_"},
      {"deleted", "posts", "deleted_posts"},
      {"created", "tests", "created_tests"},
  };
  for (const auto& c : cases) EXPECT_EQ(AutomigrateName(c.action, c.collection), c.name);
}

TEST(MigrationFilesTest, NamesWithinOneInstantStillIncrease) {
  using namespace std::chrono;
  // The last microsecond of a second, so the next name has to carry: 1700000000_999999 is followed
  // by 1700000001_000000.
  system_clock::time_point now{seconds(1700000000) + microseconds(999999)};
  EXPECT_EQ(MigrationFileName("add_posts", "js", now), "1700000000_add_posts.js");
  MigrationNames names;
  std::string first = names.Next("created_posts", "js", now);
  std::string second = names.Next("created_posts", "js", now);
  // A clock that steps back five seconds must still give a name that sorts after the previous one.
  std::string earlier = names.Next("created_posts", "js", now - seconds(5));
  EXPECT_EQ(first, "1700000000_999999_created_posts.js");
  EXPECT_EQ(second, "1700000001_000000_created_posts.js");
  EXPECT_LT(second, earlier);
}

TEST(MigrationFilesTest, NewFilesNeverReplaceOldOnes) {
  testing::TempDir dir;
  auto path = dir / "1_x.js";
  ASSERT_TRUE(WriteNewFile(path, "first"));
  auto again = WriteNewFile(path, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code(), EEXIST);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first");
}

}  // namespace
}  // namespace orvell::migratecmd
