/*
 * Runs InspectStatement against a real SQLite database, so the verdicts come from how statements
 * compile and not from their text. The fixture opens a fresh database and creates one table for
 * each test, because a query on a table that does not exist is refused. The tests then check the
 * read-only flag, the refusals and the column descriptions.
 */
#include "db/statement_info.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvell {
namespace {

class StatementInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::Open((dir_ / "data.db").string(), {});
    ASSERT_TRUE(opened) << opened.error().message();
    connection_ = std::move(*opened);
    auto made = connection_->Run("CREATE TABLE items (id TEXT PRIMARY KEY NOT NULL, title TEXT, n INTEGER NOT NULL)",
                                 {}, {}, nullptr);
    ASSERT_TRUE(made) << made.error().message();
  }

  // Declared before connection_, so the connection is destroyed before the folder that holds its
  // database file.
  testing::TempDir dir_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(StatementInfoTest, TellsReadsFromWritesByWhatSqliteCompiles) {
  struct Case {
    const char* sql;
    bool read_only;
  };
  // The first keyword is not enough to tell: WITH opens both a read and a delete here, a comment
  // can precede a write, and DELETE ... RETURNING yields rows yet still writes.
  const Case cases[] = {
      {"SELECT * FROM items", true},
      {"  select 1;  ", true},
      {"WITH x AS (SELECT 1) SELECT * FROM x", true},
      {"PRAGMA table_info(items)", false},  // has an argument: sent to the writer, which costs nothing
      {"PRAGMA user_version", true},
      {"PRAGMA user_version = 3", false},
      {"WITH x AS (SELECT 1) DELETE FROM items", false},
      {"/* note */ DELETE FROM items", false},
      {"-- note\nINSERT INTO items (id, n) VALUES ('a', 1)", false},
      {"DELETE FROM items RETURNING id", false},
      {"VACUUM", false},
      {"CREATE TABLE other (a)", false},
      {"SELECT 1 -- trailing comment", true},
  };
  for (const auto& c : cases) {
    auto info = InspectStatement(*connection_, c.sql);
    ASSERT_TRUE(info) << c.sql << ": " << info.error().message();
    EXPECT_EQ(info->read_only, c.read_only) << c.sql;
  }
}

TEST_F(StatementInfoTest, RefusesWhatWouldLeaveStateOnAPooledConnection) {
  for (const char* sql : {"BEGIN", "begin immediate", "COMMIT", "ROLLBACK", "SAVEPOINT a", "RELEASE a",
                          "ATTACH ':memory:' AS other", "DETACH other", "SELECT 1; DELETE FROM items",
                          "SELECT * FROM missing", ""}) {
    EXPECT_FALSE(InspectStatement(*connection_, sql)) << sql;
  }
  // The refusal leaves the connection as it was: later statements compile.
  EXPECT_TRUE(InspectStatement(*connection_, "SELECT 1"));
  // Run takes the transaction words that InspectStatement refuses. SQLite has no nested BEGIN, so
  // this would fail if a refused BEGIN had taken effect.
  EXPECT_TRUE(connection_->Run("BEGIN; COMMIT;", {}, {}, nullptr));
}

TEST_F(StatementInfoTest, DescribesTheResultColumns) {
  auto info = InspectStatement(*connection_, "SELECT id, title, n, n + 1 AS next FROM items");
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_EQ(info->columns.size(), 4u);
  EXPECT_EQ(info->columns[0].name, "id");
  EXPECT_EQ(info->columns[0].type, "TEXT");
  EXPECT_FALSE(info->columns[0].nullable);
  EXPECT_TRUE(info->columns[1].nullable);
  EXPECT_EQ(info->columns[2].type, "INTEGER");
  EXPECT_FALSE(info->columns[2].nullable);
  EXPECT_EQ(info->columns[3].name, "next");
  // An expression has no declared type, so type is empty, and n + 1 counts as nullable although n
  // itself is NOT NULL.
  EXPECT_EQ(info->columns[3].type, "");
  EXPECT_TRUE(info->columns[3].nullable);
}

}  // namespace
}  // namespace orvell
