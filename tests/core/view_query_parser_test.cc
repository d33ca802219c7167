/*
 * These tests cover the text side of view queries and need no application or database.
 * NormalizeViewSelectQuery trims a query to one statement, and ParseViewQuery splits it into
 * column and table identifiers, each an original text with an alias. Render joins those pairs into
 * a string that the case tables can spell out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/view_query_parser.h"

namespace orvell {
namespace {

// An identifier without a written alias still shows one, taken from its last part: `p.id` renders
// as "p.id=>id".
std::string Render(const std::vector<ViewIdentifier>& identifiers) {
  std::string out;
  for (const auto& identifier : identifiers) {
    if (!out.empty()) out += " | ";
    out += identifier.original + "=>" + identifier.alias;
  }
  return out;
}

// Extra semicolons with nothing but space between them are dropped, so "select 1 as id; ;" is one
// statement. A semicolon inside quotes or parentheses does not split, which keeps "select (1;2) as
// id" whole.
TEST(ViewQueryNormalize, TrimsOneStatementAndRefusesTwo) {
  struct Case {
    const char* query;
    const char* want;  // null: fails
  };
  const Case cases[] = {
      {"  select 1 as id;  ", "select 1 as id"},
      {";;select 1 as id;;", "select 1 as id"},
      {"select 1 as id; ;", "select 1 as id"},
      {"select ';' as id", "select ';' as id"},
      {"select (1;2) as id", "select (1;2) as id"},
      {"select 1 as id; select 2 as id", nullptr},
      {"select 1 as id; delete from posts", nullptr},
  };
  for (const auto& c : cases) {
    auto normalized = NormalizeViewSelectQuery(c.query);
    if (c.want == nullptr) {
      ASSERT_FALSE(normalized) << c.query;
      EXPECT_EQ(normalized.error().message(), "multiple statements are not supported");
    } else {
      ASSERT_TRUE(normalized) << c.query << ": " << normalized.error().message();
      EXPECT_EQ(*normalized, c.want);
    }
  }
}

// Quoting is removed from names, so `p`."views" v gives "p.views=>v", but a string literal keeps
// its quotes. Commas inside comments or parentheses do not separate columns. In the subquery case
// the inner `where` becomes __kl_discard__ in the column text, and the inner table b is absent
// from the tables.
TEST(ViewQueryParse, FindsColumnsAndTables) {
  struct Case {
    const char* query;
    const char* columns;
    const char* tables;
  };
  const Case cases[] = {
      {"select id, title from posts", "id=>id | title=>title", "posts=>posts"},
      {"SELECT DISTINCT p.id, p.title AS headline, `p`.\"views\" v FROM posts p;",
       "p.id=>id | p.title=>headline | p.views=>v", "posts=>p"},
      {"select p.id, u.name as author from posts as p\n  LEFT   OUTER JOIN users u ON u.id = p.author "
       "inner join tags t on t.post = p.id where p.views > 1 order by p.id limit 5",
       "p.id=>id | u.name=>author", "posts=>p | users=>u | tags=>t"},
      {"select p.id, count(c.id) as total from posts p join comments c on c.post = p.id group by p.id",
       "p.id=>id | count(c.id)=>total", "posts=>p | comments=>c"},
      {"select a.id /* the key, really */ , -- trailing, comment\n a.name from a cross join b",
       "a.id=>id | a.name=>name", "a=>a | b=>b"},
      {"select (ROW_NUMBER() OVER()) as id, [name] from \"my_table\"",
       "(ROW_NUMBER() OVER())=>id | name=>name", "my_table=>my_table"},
      {"select cast(views as int) as n, 'x y' as 'label' from posts",
       "cast(views as int)=>n | 'x y'=>label", "posts=>posts"},
      {"select (select count(*) from b where b.a = a.id) as n, a.id from a",
       "(select count(*) from b __kl_discard__ b.a = a.id)=>n | a.id=>id", "a=>a"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseViewQuery(c.query);
    ASSERT_TRUE(parsed) << c.query << ": " << parsed.error().message();
    EXPECT_EQ(Render(parsed->columns), c.columns) << c.query;
    EXPECT_EQ(Render(parsed->tables), c.tables) << c.query;
  }
}

// Three parts are accepted only with "as" in the middle, so `a of b` fails on "of". An unwrapped
// case expression has too many parts, and `(a from t` ends with its parenthesis still open.
TEST(ViewQueryParse, RefusesIdentifiersItCannotRead) {
  struct Case {
    const char* query;
    const char* error;
  };
  const Case cases[] = {
      {"select case when a then 1 else 2 end as kind from t",
       "invalid identifier parts [case when a then 1 else 2 end as kind]"},
      {"select a of b from t", "invalid identifier part - expected \"as\", got of"},
      {"select (a from t", "unbalanced parenthesis or quoted expression"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseViewQuery(c.query);
    ASSERT_FALSE(parsed) << c.query;
    // The messages are matched as fragments, so text around them may change without breaking the
    // test.
    EXPECT_NE(parsed.error().message().find(c.error), std::string::npos) << parsed.error().message();
  }
}

}  // namespace
}  // namespace orvell
