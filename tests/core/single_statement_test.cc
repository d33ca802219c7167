/*
 * Feeds SQL texts to CheckSingleStatement and compares its success with the expected flag; a
 * semicolon within quotes or backquotes does not end a statement.
 */
#include "core/single_statement.h"

#include <gtest/gtest.h>

namespace orvell {
namespace {

struct StatementCase {
  const char* sql;
  bool single;
};

TEST(SingleStatementTest, RefusesEverythingAfterTheFirstStatement) {
  // The row with two semicolons that passes has both inside one backquoted name, opened before x
  // and closed near the end.
  const StatementCase cases[] = {
      {"CREATE INDEX `a` ON `t` (`x`)", true},
      {"CREATE INDEX `a` ON `t` (`x`);  \n", true},
      {"CREATE INDEX `a` ON `t` (`x`) WHERE `x` != ';'", true},
      {"CREATE INDEX `a;b` ON `t` (`x`)", true},
      {"CREATE INDEX `a` ON `t` (`x`) WHERE 1; DROP TABLE users", false},
      {"CREATE INDEX `a` ON `t` (`x`); -- trailing comment", false},
      {"CREATE INDEX `a` ON `t` (`x) ; DROP TABLE y; (`)", true},
      {"SELECT 1;;SELECT 2", false},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(static_cast<bool>(CheckSingleStatement(test_case.sql)), test_case.single) << test_case.sql;
  }
}

}  // namespace
}  // namespace orvell
