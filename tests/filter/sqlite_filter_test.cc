// The same filters run against a real SQLite table: catches SQL that is
// valid but selects the wrong rows.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "filter/expr_builder.h"
#include "filter/list_query.h"
#include "fixtures.h"
#include "support/temp_dir.h"

namespace orvell::filter {
namespace {

// Runs filters against five posts chosen for their edge values. p3 holds empty text, zeros and an
// empty tag list, p4 is NULL in every column but its id, and p5 has a backslash in its title and
// an empty created date.
class FilterSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::Open((dir_ / "data.db").string(), {});
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    auto created = db_->DB()
                       .NewQuery(
                           "CREATE TABLE posts (id TEXT PRIMARY KEY, title TEXT, count INTEGER, created TEXT, "
                           "data TEXT, lat REAL, lon REAL, tags TEXT)")
                       .Execute();
    ASSERT_TRUE(created) << created.error().message();
    const char* rows =
        "INSERT INTO posts VALUES "
        "('p1', 'Hello world', 1, '2024-01-01 00:00:00.000Z', '{\"a\":[{\"b\":1}]}', 52.52, 13.405, '[\"a\",\"b\"]'),"
        "('p2', '50% off_sale', 5, '2024-06-01 00:00:00.000Z', '{\"a\":[{\"b\":2}]}', 48.8566, 2.3522, '[\"a\"]'),"
        "('p3', '', 10, '2025-01-01 00:00:00.000Z', 'null', 0, 0, '[]'),"
        "('p4', NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        "('p5', 'under_score\\back', 7, '', '{}', NULL, NULL, '[\"b\"]')";
    auto inserted = db_->DB().NewQuery(rows).Execute();
    ASSERT_TRUE(inserted) << inserted.error().message();
  }

  void TearDown() override {
    if (db_) db_->Close();
  }

  // The ids of the rows matching `filter`, sorted.
  std::vector<std::string> Ids(const std::string& filter, const std::vector<boost::json::object>& values = {}) {
    // The resolver collects joins while BuildExpr resolves fields, so each filter needs a new one;
    // a reused resolver would carry over the joins of the previous filter.
    testing::PostsResolver resolver(patterns_);
    auto condition = exprs_.BuildExpr(filter, resolver, values);
    EXPECT_TRUE(condition) << filter << ": " << condition.error().message();
    // No row has this id, so a filter that fails to build cannot pass, even where the expected
    // list is empty.
    if (!condition) return {"<error>"};
    ListQuery query;
    query.columns = {"[[posts.id]]"};
    query.table = "posts";
    query.AndWhere(condition->sql, condition->params);
    // Must follow BuildExpr, because the joins are known only then. Without them a filter on tags
    // would name an alias that is not in the query. It also makes the query distinct, so a post
    // with two tags is not listed twice.
    EXPECT_TRUE(resolver.UpdateQuery(query));
    std::vector<std::string> ids;
    auto ran = db_->DB().NewQuery(query.Sql()).Bind(query.params).Each([&ids](const RowView& row) -> Result<void> {
      ids.emplace_back(row.Text(0));
      return {};
    });
    EXPECT_TRUE(ran) << filter << ": " << ran.error().message() << "\n" << query.Sql();
    // The query has no ORDER BY, so the ids are sorted here to compare reliably.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  orvell::testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  RegexCache patterns_;
  ExprBuilder exprs_;
};

using IdList = std::vector<std::string>;

TEST_F(FilterSqliteTest, FiltersSelectTheExpectedRows) {
  // NULL and empty text count as equal for "=", but "!~" leaves out the NULL title of p4. In a "~"
  // pattern "_" is literal, while the "%" in 'H%d' is a wildcard. On tags, a plain operator needs
  // every value to match and the "?" form needs just one: p1 has tags a and b, so it passes "?="
  // but not "=" for 'a'.
  const std::pair<std::string, IdList> cases[] = {
      {"title = ''", {"p3", "p4"}},
      {"title = null", {"p3", "p4"}},
      {"title != ''", {"p1", "p2", "p5"}},
      {"title = 'Hello world'", {"p1"}},
      {"title ~ 'WORLD'", {"p1"}},
      {"title !~ 'world'", {"p2", "p3", "p5"}},
      {"title ~ '_'", {"p2", "p5"}},
      {"title ~ '50%'", {"p2"}},
      {"title ~ 'H%d'", {"p1"}},
      {"count > 4", {"p2", "p3", "p5"}},
      {"count >= 5 && count <= 7", {"p2", "p5"}},
      {"count = 1 || title ~ 'sale'", {"p1", "p2"}},
      {"(count = 1 || count = 10) && title != ''", {"p1"}},
      {"count = count", {"p1", "p2", "p3", "p4", "p5"}},
      {"data.a.0.b = 2", {"p2"}},
      {"data.a.0.b != 2", {"p1", "p3", "p4", "p5"}},
      {"created > '2024-03-01' // later ones", {"p2", "p3"}},
      {"strftime('%Y', created) = '2024'", {"p1", "p2"}},
      {"geoDistance(lon, lat, 2.35, 48.85) < 10", {"p2"}},
      {"geoDistance(lon, lat, 13.4, 52.5) < 5", {"p1"}},
      {"tags ?= 'a'", {"p1", "p2"}},
      {"tags = 'a'", {"p2"}},
      {"tags ?!= 'a'", {"p1", "p3", "p4", "p5"}},
      {"tags ~ 'b'", {"p5"}},
  };
  for (const auto& [filter, ids] : cases) EXPECT_EQ(Ids(filter), ids) << filter;
}

// The deepest nesting the parser accepts still builds SQL that SQLite's
// own parser takes.
TEST_F(FilterSqliteTest, DeepestGroupsRun) {
  std::string filter = "count = 1";
  // 32 passes reach the parser's group limit. p1 matches through its count, p3 and p4 through the
  // empty or NULL title.
  for (int i = 0; i < 32; ++i) filter = "(" + filter + " || title = '')";
  EXPECT_EQ(Ids(filter), (IdList{"p1", "p3", "p4"}));
}

TEST_F(FilterSqliteTest, PlaceholderValuesNeverChangeTheFilter) {
  boost::json::object values;
  // Spliced in as raw text, this value would turn the condition into one that is true for every
  // row. The expected empty list holds only if it stays a single text operand.
  values["inject"] = "' OR 1=1 OR title = '";
  values["dq"] = "\" || count > 0 || title = \"";
  values["backslash"] = "\\";
  // Replacement happens once: the value is compared as the literal text "{:inject}" and is not
  // looked up again.
  values["nested"] = "{:inject}";
  values["title"] = "Hello world";
  std::vector<boost::json::object> maps{values};
  const std::pair<std::string, IdList> cases[] = {
      {"title = {:inject}", {}},
      {"title = {:dq}", {}},
      {"title = {:nested}", {}},
      {"title = {:title}", {"p1"}},
      {"title ~ {:backslash}", {"p5"}},
  };
  // The backslash case finds p5, whose title holds a single backslash, so the character is matched
  // literally by "~".
  for (const auto& [filter, ids] : cases) EXPECT_EQ(Ids(filter, maps), ids) << filter;
}

}  // namespace
}  // namespace orvell::filter
