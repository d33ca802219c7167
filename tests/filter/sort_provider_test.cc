/*
 * Tests sorting and paging, from the text of a sort parameter to rows read back from SQLite. The
 * sort parser, the sort term builder and the JSON form of a result are checked without a database.
 * The rest configure a Provider over a 25-row table, through setters or a URL query string, and
 * then execute it. A provider needs its base query before it can run, which the fixture's
 * MakeProvider supplies.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "filter/list_result_json.h"
#include "filter/provider.h"
#include "types/json_text.h"
#include "filter/simple_resolver.h"
#include "filter/sort.h"
#include "support/temp_dir.h"

namespace orvell::filter {
namespace {

// A leading "-" means descending, while "+" or no prefix means ascending, and spaces around a name
// are trimmed. An empty piece between commas is kept as a field with an empty name, which
// BuildSortExpr then rejects.
TEST(FilterSortTest, ParseSortFromString) {
  EXPECT_EQ(ParseSortFromString("-created, id ,+title"),
            (std::vector<SortField>{{"created", "DESC"}, {"id", "ASC"}, {"title", "ASC"}}));
  EXPECT_EQ(ParseSortFromString("@random"), (std::vector<SortField>{{"@random", "ASC"}}));
  EXPECT_EQ(ParseSortFromString("a,,b"), (std::vector<SortField>{{"a", "ASC"}, {"", "ASC"}, {"b", "ASC"}}));
}

TEST(FilterSortTest, BuildSortExpr) {
  RegexCache patterns;
  SimpleFieldResolver resolver({"id", "title", "data", "^data\\.\\w+$"}, patterns);
  // Plain columns are quoted and JSON paths become an extraction. @random drops its direction,
  // since ordering by a random value has none.
  const std::pair<SortField, std::string> cases[] = {
      {{"title", "DESC"}, "[[title]] DESC"},
      {{"id", "ASC"}, "[[id]] ASC"},
      {{"data.x", "ASC"}, "JSON_EXTRACT([[data]], '$.x') ASC"},
      {{"@random", "DESC"}, "RANDOM()"},
      {{"@rowid", "DESC"}, "[[_rowid_]] DESC"},
      // Only the two known directions reach SQL.
      {{"id", "; DROP TABLE x"}, "[[id]] ASC"},
  };
  for (const auto& [field, sql] : cases) {
    auto term = BuildSortExpr(field, resolver);
    ASSERT_TRUE(term) << field.name << ": " << term.error().message();
    EXPECT_EQ(*term, sql);
  }
  for (std::string name : {"unknown", "", "null"}) {
    auto term = BuildSortExpr({name, "ASC"}, resolver);
    ASSERT_FALSE(term) << name;
    EXPECT_EQ(term.error().message(), "invalid sort field \"" + name + "\"");
  }
}

// GoogleTest creates a new fixture object for each test, so every test fills its own database.
// Member order matters: dir_ comes before db_ so that the directory outlives the database handle,
// and patterns_ comes before resolver_, whose initializer uses it.
class FilterProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::Open((dir_ / "data.db").string(), {});
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->DB().NewQuery("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, grp INTEGER)").Execute());
    std::string insert = "INSERT INTO items (id, name, grp) VALUES ";
    // Builds one INSERT with ids 1 to 25 and no gaps. Since grp is id % 3, group 1 has nine rows
    // and groups 0 and 2 have eight each.
    for (int i = 1; i <= 25; ++i) {
      if (i > 1) insert += ",";
      insert += "(" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " + std::to_string(i % 3) + ")";
    }
    ASSERT_TRUE(db_->DB().NewQuery(insert).Execute());
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed assertion, in which case db_ may still be
    // null.
    if (db_) db_->Close();
  }

  Provider MakeProvider() {
    Provider provider(exprs_, resolver_);
    ListQuery query;
    query.table = "items";
    query.columns = {"[[items.id]]"};
    provider.Query(db_->DB(), query);
    return provider;
  }

  // Column 0 is the only column MakeProvider selects, the item id.
  static Result<int64_t> ReadId(const RowView& row) { return row.Int(0); }

  Result<ListResult<int64_t>> Run(Provider& provider) { return provider.Exec<int64_t>(ReadId); }

  orvell::testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  RegexCache patterns_;
  SimpleFieldResolver resolver_{{"id", "name", "grp"}, patterns_};
  ExprBuilder exprs_;
};

TEST_F(FilterProviderTest, PagingMath) {
  struct Case {
    int64_t page;
    int64_t per_page;
    int64_t want_page;
    int64_t want_per_page;
    size_t items;
    int64_t total_pages;
  };
  // A page below 1 becomes 1, a per-page value below 1 becomes 30, and one above 1000 is cut to
  // 1000. Total pages round up, so 25 items at 10 per page give 3. A page past the end stays as
  // asked and returns no items. The huge page number is reduced to max / 7, which keeps the row
  // offset within int64_t.
  const Case cases[] = {
      {1, 10, 1, 10, 10, 3},   {3, 10, 3, 10, 5, 3},    {4, 10, 4, 10, 0, 3},
      {0, 10, 1, 10, 10, 3},   {-5, 10, 1, 10, 10, 3},  {1, 0, 1, 30, 25, 1},
      {1, -1, 1, 30, 25, 1},   {1, 5000, 1, 1000, 25, 1}, {1, 25, 1, 25, 25, 1},
      {2, 24, 2, 24, 1, 2},    {std::numeric_limits<int64_t>::max(), 7, std::numeric_limits<int64_t>::max() / 7, 7, 0, 4},
  };
  for (const auto& c : cases) {
    auto provider = MakeProvider();
    provider.Page(c.page).PerPage(c.per_page).Sort({{"id", "ASC"}});
    auto result = Run(provider);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->page, c.want_page) << c.page << "/" << c.per_page;
    EXPECT_EQ(result->per_page, c.want_per_page) << c.page << "/" << c.per_page;
    EXPECT_EQ(result->items.size(), c.items) << c.page << "/" << c.per_page;
    EXPECT_EQ(result->total_items, 25);
    EXPECT_EQ(result->total_pages, c.total_pages) << c.page << "/" << c.per_page;
    // With ids starting at 1 and sorted, the first id is the offset plus one: page 3 at 10 per
    // page starts at 21.
    if (c.items > 0) EXPECT_EQ(result->items.front(), (c.want_page - 1) * c.want_per_page + 1);
  }
}

TEST(FilterListResultTest, JsonMembersInOrder) {
  // The whole string is compared, which pins both the spelling and the order of the members.
  boost::json::array items{1, 2};
  auto json = ListResultToJson(PageInfo{2, 10, 12, 2}, items);
  EXPECT_EQ(WriteJson(json, JsonKeyOrder::kAsIs),
            R"({"items":[1,2],"page":2,"perPage":10,"totalItems":12,"totalPages":2})");
}

TEST_F(FilterProviderTest, SkipTotal) {
  auto provider = MakeProvider();
  provider.SkipTotal(true).PerPage(4);
  auto result = Run(provider);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->items.size(), 4u);
  // -1 marks a total that was not counted, as distinct from 0 for an empty result.
  EXPECT_EQ(result->total_items, -1);
  EXPECT_EQ(result->total_pages, -1);
}

TEST_F(FilterProviderTest, ParseAndExecFiltersSortsAndPages) {
  auto provider = MakeProvider();
  // Decoded, the filter is "grp != 0 && id < 20". Only the first filter parameter counts:
  // "ignored" alone is an incomplete expression and would fail if it were parsed.
  auto result = provider.ParseAndExec<int64_t>(
      "page=2&perPage=3&sort=-grp,id&filter=grp+%21%3D+0+%26%26+id+%3C+20&filter=ignored", ReadId);
  ASSERT_TRUE(result) << result.error().message();
  // grp 2: 2 5 8 11 14 17, then grp 1: 1 4 7 10 13 16 19
  EXPECT_EQ(result->items, (std::vector<int64_t>{11, 14, 17}));
  EXPECT_EQ(result->page, 2);
  // Of the 19 ids below 20, six are multiples of 3, leaving 13; at 3 per page that makes 5 pages.
  EXPECT_EQ(result->total_items, 13);
  EXPECT_EQ(result->total_pages, 5);

  auto skipped = MakeProvider();
  // %40 decodes to "@". The id column is an INTEGER PRIMARY KEY, which SQLite treats as the rowid,
  // so this order is the id order.
  auto skip = skipped.ParseAndExec<int64_t>("skipTotal=true&sort=%40rowid&perPage=2", ReadId);
  ASSERT_TRUE(skip) << skip.error().message();
  EXPECT_EQ(skip->items, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(skip->total_items, -1);
}

TEST_F(FilterProviderTest, RowIdSortIsQualifiedByTheMainTable) {
  auto provider = MakeProvider();
  provider.Sort({{"@rowid", "DESC"}, {"@random", "ASC"}});
  // BuildSortExpr alone yields [[_rowid_]]; the provider adds the table name, without which the
  // column would be ambiguous once other tables are joined.
  auto query = provider.BuildQuery();
  ASSERT_TRUE(query) << query.error().message();
  EXPECT_EQ(query->order_by, (std::vector<std::string>{"[[items._rowid_]] DESC", "RANDOM()"}));
}

TEST_F(FilterProviderTest, Errors) {
  {
    Provider provider(exprs_, resolver_);
    auto result = provider.Exec<int64_t>(ReadId);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "query is not set");
  }
  // The setters report nothing themselves, so each case configures a fresh provider and expects
  // the error from Exec.
  auto expect_error = [this](const std::function<void(Provider&)>& setup, const std::string& message) {
    auto provider = MakeProvider();
    setup(provider);
    auto result = Run(provider);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error().message(), message);
  };
  // The 3500 x's plus the 9 characters around them exceed the limit of 3500.
  std::string long_filter = "name = '" + std::string(3500, 'x') + "'";
  expect_error([&](Provider& p) { p.AddFilter(long_filter); }, "max filter length limit reached");
  expect_error([](Provider& p) { p.AddFilter("nope = 1"); },
               "invalid left operand \"nope\" - failed to resolve field \"nope\"");
  expect_error([](Provider& p) { p.Sort(std::vector<SortField>(9, SortField{"id", "ASC"})); },
               "max sort expressions limit reached");
  // This name is unknown too, so the message shows that length is checked before the field is
  // resolved.
  expect_error([](Provider& p) { p.AddSort({std::string(256, 'a'), "ASC"}); }, "max sort field length limit reached");
  expect_error([](Provider& p) { p.AddSort({"nope", "ASC"}); }, "invalid sort field \"nope\"");
  expect_error([](Provider& p) { p.AddFilter("id = 1 && id = 2"); p.MaxFilterExpressions(1); },
               "max filter expressions limit reached");

  auto provider = MakeProvider();
  // Bad numbers are reported by Parse itself, before anything is executed.
  auto parsed = provider.Parse("page=abc");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "invalid page value \"abc\": expected an integer");
  parsed = provider.Parse("perPage=1.5");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "invalid perPage value \"1.5\": expected an integer");

  // Eight sort terms and a filter of exactly 3500 bytes are fine; an empty
  // filter is not applied at all.
  auto fine = MakeProvider();
  // The 10 subtracted covers "name != '" and the closing quote. No row has this name, so all 25
  // match.
  std::string filter = "name != '" + std::string(3500 - 10, 'x') + "'";
  ASSERT_EQ(filter.size(), 3500u);
  fine.Sort(std::vector<SortField>(8, SortField{"id", "ASC"})).AddFilter(filter).AddFilter("");
  auto result = Run(fine);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->total_items, 25);
}

}  // namespace
}  // namespace orvell::filter
