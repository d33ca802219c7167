// The development-mode statement printer's text.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/statement_printer.h"

namespace orvell {
namespace {

TEST(StatementPrinterTest, RewritesTheBuilderNotation) {
  struct Case {
    const char* sql;
    const char* printed;
  };
  // A dot inside the brackets splits the name into two quoted parts. Adjacent pairs are not
  // merged, so a.b and c.d leave two backquotes side by side. In [[[x]]] the first two brackets
  // open the name, which makes it [x and leaves one ] outside.
  const Case cases[] = {
      {"SELECT * FROM {{posts}}", "SELECT * FROM `posts`"},
      {"SELECT [[title]] FROM {{posts}} WHERE [[id]] = 1", "SELECT `title` FROM `posts` WHERE `id` = 1"},
      {"SELECT [[p.title]], {{p.x}} FROM {{posts}} p", "SELECT `p`.`title`, `p`.`x` FROM `posts` p"},
      {"SELECT [[a.b]][[c.d]]", "SELECT `a`.`b``c`.`d`"},
      // A quote next to the brackets keeps them: they are part of a literal.
      {"SELECT '[[x]]', \"{{y}}\"", "SELECT '[[x]]', \"{{y}}\""},
      {"SELECT '[[x.y]]'", "SELECT '`x`.`y`'"},
      {"SELECT a'[[ ]]", "SELECT a'[[ `"},
      {"SELECT [x] FROM {y}", "SELECT [x] FROM {y}"},
      {"SELECT [[[x]]]", "SELECT `[x`]"},
      {"SELECT <nil>, <nil>", "SELECT NULL, NULL"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteStatementNotation(c.sql), c.printed) << c.sql;
}

TEST(StatementPrinterTest, PrintsWholeMilliseconds) {
  using namespace std::chrono_literals;
  // 1999us is 1.999ms but prints as 1.00: the part below a millisecond is dropped, not rounded,
  // before the two decimals are added. The {:id} placeholder stays as written.
  EXPECT_EQ(FormatDevStatement(1999us, "SELECT [[a]] FROM {{t}} WHERE [[id]] = {:id}"),
            "[1.00ms] SELECT `a` FROM `t` WHERE `id` = {:id}");
  EXPECT_EQ(FormatDevStatement(300us, "BEGIN"), "[0.00ms] BEGIN");
  EXPECT_EQ(FormatDevStatement(12s, "SELECT 1"), "[12000.00ms] SELECT 1");
}

}  // namespace
}  // namespace orvell
