/*
 * Runs the table helpers against a database file that is created anew for each test. The fixture
 * makes one table, one named index and one view, so the tests can ask for names that exist and
 * names that do not. Lookups go through Concurrent(), while dropping and vacuuming go through
 * Nonconcurrent().
 */
#include "db/table_ops.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

class TableOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::Open((dir_ / "data.db").string(), {});
    ASSERT_TRUE(db.has_value());
    db_ = std::move(*db);
    // One query text carries three statements, and the tests need all of them to run, not just the
    // first.
    ASSERT_TRUE(db_->DB()
                    .NewQuery("CREATE TABLE posts (id TEXT PRIMARY KEY NOT NULL, title TEXT DEFAULT 'x', n INT);"
                              "CREATE INDEX idx_title ON posts (title);"
                              "CREATE VIEW posts_view AS SELECT id FROM posts;")
                    .Execute());
  }

  // Declared before db_, so it is destroyed after it and the directory outlives the Database
  // object.
  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(TableOpsTest, Columns) {
  EXPECT_EQ(*TableColumns(db_->Concurrent(), "posts"), (std::vector<std::string>{"id", "title", "n"}));
  // An unknown table gives an empty list here, while TableInfo reports an error for the same name.
  EXPECT_EQ(*TableColumns(db_->Concurrent(), "missing"), std::vector<std::string>{});
}

TEST_F(TableOpsTest, Info) {
  auto info = TableInfo(db_->Concurrent(), "posts");
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->size(), 3u);
  EXPECT_EQ((*info)[0].name, "id");
  EXPECT_EQ((*info)[0].pk, 1);
  EXPECT_TRUE((*info)[0].not_null);
  EXPECT_EQ((*info)[1].type, "TEXT");
  // The default comes back as SQL text with its quotes, and a column without one has no value
  // rather than an empty string.
  EXPECT_EQ((*info)[1].default_value, "'x'");
  EXPECT_EQ((*info)[2].index, 2);
  EXPECT_FALSE((*info)[2].default_value.has_value());
  auto missing = TableInfo(db_->Concurrent(), "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "empty table info probably due to invalid or missing table missing");
}

TEST_F(TableOpsTest, Indexes) {
  auto indexes = TableIndexes(db_->Concurrent(), "posts");
  ASSERT_TRUE(indexes.has_value());
  // The primary key's automatic index has no statement and is left out.
  EXPECT_EQ(*indexes, (std::map<std::string, std::string>{{"idx_title", "CREATE INDEX idx_title ON posts (title)"}}));
}

TEST_F(TableOpsTest, HasTableIgnoresCase) {
  EXPECT_TRUE(HasTable(db_->Concurrent(), "POSTS"));
  EXPECT_TRUE(HasTable(db_->Concurrent(), "posts_view"));
  EXPECT_FALSE(HasTable(db_->Concurrent(), "idx_title"));
  EXPECT_FALSE(HasTable(db_->Concurrent(), "missing"));
}

TEST_F(TableOpsTest, DeleteTableAndVacuum) {
  // No posts_copy was ever created, so deleting an absent table must count as success.
  ASSERT_TRUE(DeleteTable(db_->Nonconcurrent(), "posts_copy"));
  ASSERT_TRUE(db_->DB().NewQuery("DROP VIEW posts_view").Execute());
  ASSERT_TRUE(DeleteTable(db_->Nonconcurrent(), "posts"));
  EXPECT_FALSE(HasTable(db_->Concurrent(), "posts"));
  EXPECT_TRUE(Vacuum(db_->Nonconcurrent()));
}

}  // namespace
}  // namespace orvell
