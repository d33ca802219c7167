/*
 * Checks that a view query can be tried out without leaving a view behind: DryRunView returns the
 * derived fields together with sample records, capped by its last argument, or an error. The tests
 * run against the posts rows supplied by the ViewTestApp fixture and compare field names, records,
 * the JSON form and error texts.
 */
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "view_test_app.h"
#include "views/dry_run_view.h"

namespace orvell {
namespace {

using core_test::ViewTestApp;

class DryRunViewTest : public ViewTestApp {};

TEST_F(DryRunViewTest, ReturnsTheFieldsAndSampleRecords) {
  auto result = DryRunView(app(), "select id, title, views from posts order by id;", 10);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->fields.FieldNames(), (std::vector<std::string>{"id", "title", "views"}));
  ASSERT_EQ(result->sample.size(), 2u);
  EXPECT_EQ(result->sample[0]->id(), "p1");
  EXPECT_EQ(result->sample[0]->GetString("title"), "first");
  EXPECT_EQ(result->sample[1]->GetInt("views"), 5);

  boost::json::object json = result->ToJson();
  EXPECT_EQ(json.at("fields").as_array().size(), 3u);
  ASSERT_EQ(json.at("sample").as_array().size(), 2u);
  EXPECT_EQ(json.at("sample").as_array()[0].at("title"), "first") << boost::json::serialize(json);

  auto limited = DryRunView(app(), "select id, title from posts", 1);
  ASSERT_TRUE(limited) << limited.error().message();
  EXPECT_EQ(limited->sample.size(), 1u);
  // Counted after both successful runs: a view still in the schema would make this 1 or more.
  EXPECT_EQ(Column("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), std::vector<std::string>{"0"});
}

TEST_F(DryRunViewTest, RefusesRowsWithoutUsableIds) {
  struct Case {
    const char* query;
    const char* error;
  };
  // The constant id repeats as soon as two rows come back. The json_extract query is a single
  // statement with a malformed path, so SQLite itself reports the error; the expected text is just
  // the fixed start of that message, and the loop therefore searches for a substring.
  const Case cases[] = {
      {"select 'same' as id, title from posts", "the query could return records with non-unique ids"},
      {"select null as id, title from posts", "the query could return records with empty or invalid ids"},
      {"select id, title from posts; select 1", "multiple statements are not supported"},
      {"select id, json_extract(title, '$[') as broken from posts", "failed to retrieve query records: "},
  };
  for (const auto& c : cases) {
    auto result = DryRunView(app(), c.query, 10);
    ASSERT_FALSE(result) << c.query;
    EXPECT_NE(result.error().message().find(c.error), std::string::npos) << c.query << ": "
                                                                         << result.error().message();
  }
}

}  // namespace
}  // namespace orvell
