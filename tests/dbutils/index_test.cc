/*
 * Checks that CREATE INDEX statements are parsed into an Index and built back into one normal
 * form, and that a unique index on a single column can be found in a list of statements. Each case
 * runs both ways: text to Index, Index to text, and the built text to the same Index again.
 */
#include "dbutils/index.h"

#include <gtest/gtest.h>

namespace orvell::dbutils {
namespace {

TEST(IndexTest, ParsesAndBuildsTheNormalForm) {
  struct Case {
    std::string statement;
    Index parsed;
    std::string built;
  };
  const Case cases[] = {
      {"CREATE UNIQUE INDEX idx1 ON t (email)",
       {"", "idx1", "t", "", {{"email", "", ""}}, true, false},
       "CREATE UNIQUE INDEX `idx1` ON `t` (`email`)"},
      {"create index [main].\"idx2\" on `posts` (a, b collate nocase desc)",
       {"main", "idx2", "posts", "", {{"a", "", ""}, {"b", "nocase", "DESC"}}, false, false},
       "CREATE INDEX `main`.`idx2` ON `posts` (\n  `a`,\n  `b` COLLATE nocase DESC\n)"},
      {"CREATE INDEX IF NOT EXISTS idx3 ON t (lower(name), substr(x, 1, 2) ASC)",
       {"", "idx3", "t", "", {{"lower(name)", "", ""}, {"substr(x, 1, 2)", "", "ASC"}}, false, true},
       "CREATE INDEX IF NOT EXISTS `idx3` ON `t` (\n  lower(name),\n  substr(x, 1, 2) ASC\n)"},
      {"CREATE INDEX idx4 ON t (a)\n WHERE a > 1 ",
       {"", "idx4", "t", "a > 1", {{"a", "", ""}}, false, false},
       "CREATE INDEX `idx4` ON `t` (`a`) WHERE a > 1"},
      {"CREATE INDEX idx5 ON t", {}, ""},
      {"DROP TABLE t", {}, ""},
  };
  for (const auto& c : cases) {
    Index index = ParseIndex(c.statement);
    // The last two statements, one without a column list and one that is no index at all, must
    // give a default Index, whose Build() returns an empty string.
    EXPECT_EQ(index, c.parsed) << c.statement;
    EXPECT_EQ(index.Build(), c.built) << c.statement;
    // The normal form parses back to the same index.
    if (!c.built.empty()) EXPECT_EQ(ParseIndex(c.built), c.parsed) << c.built;
  }
}

TEST(IndexTest, FindsOnlySingleColumnUniqueIndexes) {
  const std::vector<std::string> statements = {
      "CREATE INDEX i1 ON t (email)",
      "CREATE UNIQUE INDEX i2 ON t (email, name)",
      "CREATE UNIQUE INDEX i3 ON t (EMAIL)",
  };
  // i1 is not unique and i2 has two columns, so i3 is left, and its EMAIL matches "email" without
  // regard to case.
  auto found = FindSingleColumnUniqueIndex(statements, "email");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->index_name, "i3");
  EXPECT_FALSE(FindSingleColumnUniqueIndex(statements, "name"));
}

}  // namespace
}  // namespace orvell::dbutils
