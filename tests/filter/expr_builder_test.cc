/*
 * Builds SQL conditions from filter texts and compares the SQL and the bound values with what is
 * expected. A filter is parsed, its names are turned into columns by a resolver, and its literals
 * become named parameters. Those names differ from build to build, so the tests pass each
 * condition through Normalize and compare against {:p0}, {:p1} and so on. The fixture shares one
 * builder with a fixed clock, which makes the date macros predictable. Other tests cover error
 * texts, the limit on comparisons, placeholder values, multi-valued fields, LIKE patterns and use
 * from several threads.
 */
#include "filter/expr_builder.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>
#include <thread>
#include <vector>

#include "filter/like_pattern.h"

#include "filter/simple_resolver.h"
#include "fixtures.h"

namespace orvell::filter {
namespace {

using testing::Normalize;

// A fixed Monday, so @weekday is 1 and @hour is 7. The nanoseconds show that dates are cut to
// milliseconds: .123456789 becomes .123Z in the SQL values.
DateTime FixedNow() { return DateTime::FromCivil(2024, 5, 6, 7, 8, 9, 123456789); }

class FilterExprBuilderTest : public ::testing::Test {
 protected:
  // The last entry is a regular expression that admits paths below data, such as data.a.0.b, but
  // not the bare name data. The other entries are plain column names.
  FilterExprBuilderTest()
      : exprs_(FixedNow),
        resolver_({"id", "title", "count", "created", "data", "lat", "lon", "a", "b", "c", "^data(\\.\\w+)+$"},
                  patterns_) {}

  // Declared before resolver_, which is constructed with it; members are built in the order of
  // declaration, so the cache has to stay above.
  RegexCache patterns_;
  ExprBuilder exprs_;
  SimpleFieldResolver resolver_;
};

// One filter with its expected SQL and values after Normalize. The value at index n belongs to
// {:pn}, and an empty list means that nothing was bound.
struct SqlCase {
  std::string filter;
  std::string sql;
  std::vector<DbValue> values;
};

// A filter of one comparison whose SQL holds AND or OR is parenthesised once
// more, like any multi-part filter.
TEST_F(FilterExprBuilderTest, FiltersToSql) {
  // An empty string and null mean the same, so "title = ''" also accepts NULL, and two columns are
  // compared through COALESCE. Number literals are bound as doubles, while macros such as @hour
  // give int64_t. "a = 1 || b = 2 && c = 3" is written without inner parentheses, so the
  // precedence of AND over OR in SQL decides. Parameters are numbered by their first place in the
  // SQL: geoDistance takes longitude before latitude, but its formula starts with the latitude, so
  // the 2 becomes {:p0} and the 1 becomes {:p1}.
  const SqlCase cases[] = {
      {"title = 'abc'", "[[title]] = {:p0}", {std::string("abc")}},
      {"title = ''", "(([[title]] = '' OR [[title]] IS NULL))", {}},
      {"'' = title", "(('' = [[title]] OR [[title]] IS NULL))", {}},
      {"title != ''", "(([[title]] IS NOT '' AND [[title]] IS NOT NULL))", {}},
      {"title ?!= null", "(([[title]] IS NOT '' AND [[title]] IS NOT NULL))", {}},
      {"'' = ''", "'' = ''", {}},
      {"null != ''", "'' IS NOT ''", {}},
      {"title = count", "COALESCE([[title]], '') = COALESCE([[count]], '')", {}},
      {"title != count", "COALESCE([[title]], '') IS NOT COALESCE([[count]], '')", {}},
      {"title = null", "(([[title]] = '' OR [[title]] IS NULL))", {}},
      {"true = title", "1 = [[title]]", {}},
      {"title = FALSE", "[[title]] = 0", {}},
      {"count > 5", "[[count]] > {:p0}", {5.0}},
      {"count >= -1.5", "[[count]] >= {:p0}", {-1.5}},
      {"count < 5 && count <= 6", "([[count]] < {:p0} AND [[count]] <= {:p1})", {5.0, 6.0}},
      {"count ?> 5", "[[count]] > {:p0}", {5.0}},
      {"title ~ 'a_b'", "[[title]] LIKE {:p0} ESCAPE '\\'", {std::string("%a\\_b%")}},
      {"title ~ 'a%'", "[[title]] LIKE {:p0} ESCAPE '\\'", {std::string("a%")}},
      {"title ~ '50\\%'", "[[title]] LIKE {:p0} ESCAPE '\\'", {std::string("%50\\%%")}},
      {"title !~ 'x'", "[[title]] NOT LIKE {:p0} ESCAPE '\\'", {std::string("%x%")}},
      {"title ?~ 5", "[[title]] LIKE {:p0} ESCAPE '\\'", {std::string("%5%")}},
      {"title !~ count", "[[title]] NOT LIKE ('%' || [[count]] || '%') ESCAPE '\\'", {}},
      {"data.a.0.b = 1", "JSON_EXTRACT([[data]], '$.a[0].b') IS {:p0}", {1.0}},
      {"data.x != null", "JSON_EXTRACT([[data]], '$.x') IS NOT NULL", {}},
      {"a = 1 && (b = 2 || c = 3)", "([[a]] = {:p0} AND ([[b]] = {:p1} OR [[c]] = {:p2}))", {1.0, 2.0, 3.0}},
      {"(a = 1)", "[[a]] = {:p0}", {1.0}},
      {"(a = 1 || b = 2)", "(([[a]] = {:p0} OR [[b]] = {:p1}))", {1.0, 2.0}},
      {"a = 1 || b = 2 && c = 3", "([[a]] = {:p0} OR [[b]] = {:p1} AND [[c]] = {:p2})", {1.0, 2.0, 3.0}},
      {"created > @now", "[[created]] > {:p0}", {std::string("2024-05-06 07:08:09.123Z")}},
      {"created < @yesterday", "[[created]] < {:p0}", {std::string("2024-05-05 07:08:09.123Z")}},
      {"created >= @monthStart && created <= @yearEnd",
       "([[created]] >= {:p0} AND [[created]] <= {:p1})",
       {std::string("2024-05-01 00:00:00.000Z"), std::string("2024-12-31 23:59:59.999Z")}},
      {"count = @weekday", "[[count]] = {:p0}", {int64_t{1}}},
      {"count = @hour", "[[count]] = {:p0}", {int64_t{7}}},
      {"geoDistance(lon, lat, 1, 2) < 10",
       "(6371 * acos(cos(radians([[lat]])) * cos(radians({:p0})) * cos(radians({:p1}) - radians([[lon]])) + "
       "sin(radians([[lat]])) * sin(radians({:p0})))) < {:p2}",
       {2.0, 1.0, 10.0}},
      {"strftime('%Y', created) = '2024'", "strftime({:p0},[[created]]) = {:p1}",
       {std::string("%Y"), std::string("2024")}},
      {"strftime('%Y-%m', created, 'start of month', ) != ''",
       "((strftime({:p0},[[created]],{:p1}) IS NOT '' AND strftime({:p0},[[created]],{:p1}) IS NOT NULL))",
       {std::string("%Y-%m"), std::string("start of month")}},
  };
  for (const auto& c : cases) {
    auto condition = exprs_.BuildExpr(c.filter, resolver_);
    ASSERT_TRUE(condition) << c.filter << ": " << condition.error().message();
    // The generated parameter names have to be replaced first, or no fixed SQL text could match.
    auto normalized = Normalize(*condition);
    EXPECT_EQ(normalized.sql, c.sql) << c.filter;
    EXPECT_EQ(normalized.values, c.values) << c.filter;
  }
}

TEST_F(FilterExprBuilderTest, Errors) {
  // Arguments are counted from zero in these messages, so "argument 3" of geoDistance is the
  // fourth. The strftime limit counts the format too: eleven arguments are one over the maximum of
  // ten. A filter that stops after "=" and an empty filter give different errors.
  const std::pair<std::string, std::string> cases[] = {
      {"unknown = 1", "invalid left operand \"unknown\" - failed to resolve field \"unknown\""},
      {"title = unknown", "invalid right operand \"unknown\" - failed to resolve field \"unknown\""},
      {"nofunc(1) = 1", "invalid left operand \"nofunc\" - unknown function \"nofunc\""},
      {"geoDistance(1,2,3) < 1", "invalid left operand \"geoDistance\" - [geoDistance] expected 4 arguments, got 3"},
      {"geoDistance(1,2,3,'x') < 1",
       "invalid left operand \"geoDistance\" - [geoDistance] argument 3 must be an identifier or number"},
      {"geoDistance(1,2,3,nope) < 1",
       "invalid left operand \"geoDistance\" - [geoDistance] failed to resolve argument 3: failed to resolve field "
       "\"nope\""},
      {"strftime() = 1", "invalid left operand \"strftime\" - [strftime] expected at least 1 arguments, got 0"},
      {"strftime(created) = 1",
       "invalid left operand \"strftime\" - [strftime] expects the first argument to be a format string"},
      {"strftime('%Y', created, 1) = 1",
       "invalid left operand \"strftime\" - [strftime] invalid modifier argument 2 - can be only string"},
      {"strftime('a','b','c','d','e','f','g','h','i','j','k') = 1",
       "invalid left operand \"strftime\" - [strftime] too many arguments (max allowed 10, got 11)"},
      {"title = {:missing}", "invalid right operand \"missing\" - missing value of placeholder \"missing\""},
      {"title =", "invalid or incomplete filter expression"},
      {"", "empty filter expression"},
  };
  for (const auto& [filter, message] : cases) {
    auto condition = exprs_.BuildExpr(filter, resolver_);
    ASSERT_FALSE(condition) << filter;
    EXPECT_EQ(condition.error().message(), message) << filter;
  }
}

TEST_F(FilterExprBuilderTest, ExpressionLimit) {
  // Makes a filter with exactly count comparisons: filter(3) gives "a = 0 && (b = 1) && (b = 2)".
  // All but the first stand in parentheses of their own, so the limit must also count what is
  // inside groups.
  auto filter = [](int count) {
    std::string text = "a = 0";
    for (int i = 1; i < count; ++i) text += " && (b = " + std::to_string(i) + ")";
    return text;
  };
  EXPECT_TRUE(exprs_.BuildExpr(filter(200), resolver_));
  // 200 comparisons pass and 201 fail, which fixes the default limit at 200, inclusive.
  auto over = exprs_.BuildExpr(filter(201), resolver_);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "max filter expressions limit reached");

  // An explicit limit is inclusive as well: two comparisons fit a limit of 2 and the third one
  // fails.
  EXPECT_TRUE(exprs_.BuildExprWithLimit("a = 1 && b = 2", resolver_, 2));
  auto limited = exprs_.BuildExprWithLimit("a = 1 && b = 2 && c = 3", resolver_, 2);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), "max filter expressions limit reached");
}

// Placeholder values are bound as values: no character of a value can
// change what the filter means.
TEST_F(FilterExprBuilderTest, PlaceholdersAreBoundNotSpliced) {
  boost::json::object values;
  // Spliced into the text, this value would close the string and add a second condition. Bound, it
  // remains one value with quotes in it.
  values["quote"] = "x\" || id != \"";
  // The value looks like a placeholder and "other" does exist, yet it must not be expanded a
  // second time.
  values["inner"] = "{:other}";
  values["other"] = "y";
  values["nothing"] = nullptr;
  values["yes"] = true;
  values["five"] = 5;
  values["half"] = 0.5;
  values["list"] = boost::json::parse(R"(["a",1])");
  // The maps are searched in order and the first one that has the name wins, so "five" is 5 and
  // not 6. "extra" is found only in the second map.
  std::vector<boost::json::object> maps{values, boost::json::object{{"five", 6}, {"extra", "e"}}};

  // Null and booleans act like the literals, so nothing is bound for them. A list is bound as its
  // JSON text. Inside quotes, '{:quote}' is ordinary text and no placeholder. In the last row
  // "five" is used twice and gives two parameters, {:p1} and {:p2}.
  const SqlCase cases[] = {
      {"title = {:quote}", "[[title]] = {:p0}", {std::string("x\" || id != \"")}},
      {"title = {:inner}", "[[title]] = {:p0}", {std::string("{:other}")}},
      {"title = {:nothing}", "(([[title]] = '' OR [[title]] IS NULL))", {}},
      {"title = {:yes}", "[[title]] = 1", {}},
      {"count = {:five}", "[[count]] = {:p0}", {int64_t{5}}},
      {"count = {:half}", "[[count]] = {:p0}", {0.5}},
      {"title = {:list}", "[[title]] = {:p0}", {std::string("[\"a\",1]")}},
      {"title = {:extra}", "[[title]] = {:p0}", {std::string("e")}},
      {"title = '{:quote}'", "[[title]] = {:p0}", {std::string("{:quote}")}},
      {"geoDistance(lon, lat, {:five}, {:half}) < {:five}",
       "(6371 * acos(cos(radians([[lat]])) * cos(radians({:p0})) * cos(radians({:p1}) - radians([[lon]])) + "
       "sin(radians([[lat]])) * sin(radians({:p0})))) < {:p2}",
       {0.5, int64_t{5}, int64_t{5}}},
  };
  for (const auto& c : cases) {
    auto condition = exprs_.BuildExpr(c.filter, resolver_, maps);
    ASSERT_TRUE(condition) << c.filter << ": " << condition.error().message();
    auto normalized = Normalize(*condition);
    EXPECT_EQ(normalized.sql, c.sql) << c.filter;
    EXPECT_EQ(normalized.values, c.values) << c.filter;
  }
}

TEST_F(FilterExprBuilderTest, MultiValuedOperandsMustMatchEveryValue) {
  // In this resolver tags is a JSON list, so one row can hold several values, while title is a
  // plain column.
  testing::PostsResolver posts(patterns_);
  // The values of one row: tested by EXISTS over the multi-match joins (at
  // least one value matches) and, for the plain operators, NOT EXISTS over
  // the multi-match subquery (no value violates the comparison).
  const std::string from =
      "FROM {{posts}} {{__mm_posts}} LEFT JOIN json_each([[__mm_posts.tags]]) {{__mm_posts_tags}} WHERE "
      "[[__mm_posts.id]] = [[posts.id]]";
  // Lists the values of one row under the name multiMatchValue. It shares its FROM part with the
  // EXISTS test, so both look at the same values of the same row.
  const std::string subquery = "SELECT [[__mm_posts_tags.value]] as [[multiMatchValue]] " + from;
  // For tags ["a","b"], "tags ?= 'a'" holds because one value matches. "tags = 'a'" does not: the
  // "a" satisfies EXISTS, but "b" violates the comparison and NOT EXISTS fails. An empty list
  // joins as one NULL row, which equals nothing, so EXISTS fails and plain "=" is false as well.
  // Both halves use the same parameter {:p0}, so the value is bound once.
  const SqlCase cases[] = {
      {"tags = 'a'",
       "(EXISTS (SELECT 1 " + from + " AND [[__mm_posts_tags.value]] = {:p0}) AND NOT EXISTS (SELECT 1 FROM (" +
           subquery + ") {{__sm0}} WHERE NOT ([[__sm0.multiMatchValue]] = {:p0})))",
       {std::string("a")}},
      {"tags ?= 'a'", "EXISTS (SELECT 1 " + from + " AND [[__mm_posts_tags.value]] = {:p0})", {std::string("a")}},
      {"'a' ~ tags",
       "(EXISTS (SELECT 1 " + from + " AND {:p0} LIKE ('%' || [[__mm_posts_tags.value]] || '%') ESCAPE '\\') AND "
       "NOT EXISTS (SELECT 1 FROM (" + subquery +
           ") {{__sm0}} WHERE NOT ({:p0} LIKE ('%' || [[__sm0.multiMatchValue]] || '%') ESCAPE '\\')))",
       {std::string("a")}},
      {"tags != tags",
       "(EXISTS (SELECT 1 " + from + " AND COALESCE([[__mm_posts_tags.value]], '') IS NOT "
       "COALESCE([[__mm_posts_tags.value]], '')) AND NOT EXISTS (SELECT 1 FROM (" + subquery + ") {{__ml0}} LEFT JOIN (" +
           subquery + ") {{__mr1}} WHERE NOT (COALESCE([[__ml0.multiMatchValue]], '') IS NOT "
           "COALESCE([[__mr1.multiMatchValue]], ''))))",
       {}},
      // Separate multi-valued operands are separate subqueries, whatever joins them.
      {"tags ?= 'a' || title = 'b'",
       "(EXISTS (SELECT 1 " + from + " AND [[__mm_posts_tags.value]] = {:p0}) OR [[posts.title]] = {:p1})",
       {std::string("a"), std::string("b")}},
      {"title = 'b' && (tags ?= 'a' || tags ?= 'c')",
       "([[posts.title]] = {:p0} AND (EXISTS (SELECT 1 " + from + " AND [[__mm_posts_tags.value]] = {:p1}) OR "
       "EXISTS (SELECT 1 " + from + " AND [[__mm_posts_tags.value]] = {:p2})))",
       {std::string("b"), std::string("a"), std::string("c")}},
  };
  for (const auto& c : cases) {
    auto condition = exprs_.BuildExpr(c.filter, posts);
    ASSERT_TRUE(condition) << c.filter << ": " << condition.error().message();
    auto normalized = Normalize(*condition);
    EXPECT_EQ(normalized.sql, c.sql) << c.filter;
    EXPECT_EQ(normalized.values, c.values) << c.filter;
  }
}

TEST(FilterLikePatternTest, EscapesUnlessTheValueHasItsOwnWildcard) {
  // A value without a wildcard of its own is escaped and wrapped in "%", so "a_b" is searched for
  // literally. An unescaped "%" leaves the value as it is: "50%" matches only text that starts
  // with 50. Whether "%" is escaped depends on the backslashes before it: one escapes it, while
  // two are an escaped backslash and leave it a wildcard.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "%abc%"},
      {"a_b", "%a\\_b%"},
      {"a__b", "%a\\_\\_b%"},  // runs of special characters each get their escape
      {"\\", "%\\\\%"},
      {"a\\_b", "%a\\_b%"},      // already escaped
      {"50\\%", "%50\\%%"},      // an escaped "%" is not a wildcard
      {"50%", "50%"},             // the user's own wildcard
      {"a\\\\%", "a\\\\%"},      // after an escaped backslash, "%" is a wildcard
      {"", "%%"},
  };
  for (const auto& [value, pattern] : cases) EXPECT_EQ(LikePattern(value), pattern) << value;
}

TEST_F(FilterExprBuilderTest, ConcurrentBuildsShareTheCache) {
  std::vector<std::thread> threads;
  // Four threads build 200 filters each on the one shared builder. Every thread has its own regex
  // cache and resolver, so the builder and its parse cache are what they share.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      RegexCache patterns;
      SimpleFieldResolver resolver({"title", "count"}, patterns);
      for (int i = 0; i < 200; ++i) {
        // i % 50 gives 50 different filter texts, so each thread builds every text four times and
        // the threads meet on the same cache entries.
        auto condition = exprs_.BuildExpr("title = 'x' && count > " + std::to_string(i % 50), resolver);
        // A fatal assertion here ends only the lambda of its own thread; the other threads keep
        // running and are joined as usual.
        ASSERT_TRUE(condition) << condition.error().message();
        ASSERT_EQ(condition->params.size(), 2u);
      }
    });
  }
  // All threads must have finished before the cache length is read, or entries could still be
  // added.
  for (auto& thread : threads) thread.join();
  // The 800 builds leave 50 entries, one for each filter text, however the threads interleave.
  EXPECT_EQ(exprs_.parse_cache().Length(), 50u);
}

TEST_F(FilterExprBuilderTest, GeneratedNamesDifferBetweenBuilds) {
  auto first = exprs_.BuildExpr("title = 'a'", resolver_);
  auto second = exprs_.BuildExpr("title = 'a'", resolver_);
  // Both results are checked before they are used, since reading the parameters of a failed build
  // is not allowed.
  ASSERT_TRUE(first && second);
  // The filter text is the same both times, yet the parameter names differ, so the two conditions
  // can stand in one statement without sharing a parameter by accident.
  EXPECT_NE(first->params[0].name, second->params[0].name);
  // A name is "t" followed by eight more characters.
  EXPECT_EQ(first->params[0].name.size(), 9u);
  EXPECT_EQ(first->params[0].name[0], 't');
}

}  // namespace
}  // namespace orvell::filter
