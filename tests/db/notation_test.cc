/*
 * Checks how SQL with {{table}}, [[column]] and {:name} markers becomes plain SQLite text with
 * backtick names and numbered parameters, how names are quoted, and how statements are recognised
 * as reads. These are string tests, except for the last, which sends awkward names and values
 * through a real database.
 */
#include "db/notation.h"

#include <gtest/gtest.h>

#include "db/builder.h"
#include "db/database.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

TEST(Notation, ExpandsNamesAndParameters) {
  auto expanded = ExpandNotation("SELECT [[p.title]], {{p}}.* FROM {{posts}} p WHERE [[id]]={:id} OR [[x]]={:v} OR [[y]]={:id}");
  // A repeated parameter keeps its number: id is ?1 in both places. The list holds each name once
  // in order of first use, so its first entry belongs to ?1.
  EXPECT_EQ(expanded.sql, "SELECT `p`.`title`, `p`.* FROM `posts` p WHERE `id`=?1 OR `x`=?2 OR `y`=?1");
  EXPECT_EQ(expanded.params, (std::vector<std::string>{"id", "v"}));
}

TEST(Notation, LeavesLiteralsAndInvalidNamesAlone) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  // Text inside any of the three quote styles is kept, and a doubled quote does not end a literal.
  // Markers that are empty or hold a character not allowed in a name stay as written; spaces
  // around a name are dropped.
  const Case cases[] = {
      {"SELECT '{{t}}', \"[[c]]\", `{:p}`", "SELECT '{{t}}', \"[[c]]\", `{:p}`"},
      {"SELECT 'it''s {{t}}'", "SELECT 'it''s {{t}}'"},
      {"SELECT {{a'b}} FROM t", "SELECT {{a'b}} FROM t"},
      {"SELECT [[a]b]] FROM t", "SELECT [[a]b]] FROM t"},
      {"SELECT {:a-b}, {:}", "SELECT {:a-b}, {:}"},
      {"SELECT {{}}", "SELECT {{}}"},
      {"SELECT [[ spaced ]]", "SELECT `spaced`"},
  };
  for (const auto& test : cases) EXPECT_EQ(ExpandNotation(test.sql).sql, test.expected) << test.sql;
}

TEST(Notation, QuotesIdentifiers) {
  // Table and column names are split at the dot and a star stays bare, while a simple name keeps
  // its dot inside one pair of backticks. A backtick within a name is doubled.
  EXPECT_EQ(QuoteTableName("a.b"), "`a`.`b`");
  EXPECT_EQ(QuoteColumnName("t.*"), "`t`.*");
  EXPECT_EQ(QuoteTableName("we`ird"), "`we``ird`");
  EXPECT_EQ(QuoteSimpleName("a.b"), "`a.b`");
}

TEST(Notation, RecognisesReadStatements) {
  EXPECT_TRUE(IsReadStatement("SELECT 1"));
  EXPECT_TRUE(IsReadStatement("  \n\twith x as (select 1) select * from x"));
  // Leading Unicode spaces, here a no-break space and an em space, are skipped like ordinary ones.
  EXPECT_TRUE(IsReadStatement("\u00a0\u2003select 1"));
  EXPECT_FALSE(IsReadStatement("PRAGMA user_version"));
  EXPECT_FALSE(IsReadStatement("INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(IsReadStatement("SELEC"));
  EXPECT_FALSE(IsReadStatement(""));
}

// Identifiers and values holding quotes, brackets or braces never change the
// statement: identifiers are quoted, values only ever bound.
TEST(Notation, HostileIdentifiersAndValuesStayInert) {
  testing::TempDir dir;
  auto db = Database::Open((dir / "data.db").string(), {});
  ASSERT_TRUE(db.has_value()) << db.error().message();
  Builder& builder = (*db)->DB();

  const std::string table = "t`]] }}\"'x";
  const std::string column = "c`ol}} [[x]] {:v}'\"";
  // The quoted names pass through marker expansion as part of the query text, so the markers
  // inside the backticks must be left alone.
  ASSERT_TRUE(builder.NewQuery("CREATE TABLE " + QuoteSimpleName(table) + " (" + QuoteSimpleName(column) + " TEXT)")
                  .Execute());

  const std::vector<std::string> values = {
      "'); DROP TABLE x; --", "{{t}}", "[[c]]", "{:v}", "}}", "a`b", "\"quoted\"", "\\' OR 1=1 --"};
  // The text for a harmless value serves as the reference; equal text for the others shows that no
  // value reaches the statement.
  const std::string sql = builder.Insert(table, {{column, std::string("plain")}}).sql();
  for (const auto& value : values) {
    auto insert = builder.Insert(table, {{column, value}});
    EXPECT_EQ(insert.sql(), sql);
    ASSERT_TRUE(insert.Execute()) << value;
  }
  auto stored = builder.NewQuery("SELECT " + QuoteSimpleName(column) + " FROM " + QuoteSimpleName(table) + " ORDER BY rowid")
                    .Column();
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, values);

  // The column name itself contains {:v}, but within backticks; the one after the equals sign is
  // the real parameter. One stored value matches, so one row goes.
  auto deleted = builder.Delete(table, QuoteSimpleName(column) + "={:v}", {{"v", values[0]}}).Execute();
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, 1);
}

}  // namespace
}  // namespace orvell
