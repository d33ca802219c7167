// The SQL that identifiers resolve to, and the rule syntax check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resolver/rule_check.h"
#include "resolver_fixture.h"

namespace orvell::resolver {
namespace {

using testing::Caller;
using testing::Normalize;

// Each test turns a filter into SQL through the resolver fixture and compares the text, so a
// change in aliasing, bracketing or join order shows up as a failed comparison.
class ResolverSqlTest : public testing::ResolverTest {
 protected:
  // What one filter produced. The condition and values are in normalized form, joins holds the
  // rendered SQL of each join, and query is the records query after the resolver has added to it.
  struct Built {
    std::string condition;
    std::vector<DbValue> values;
    std::vector<std::string> joins;
    filter::ListQuery query;
  };

  // Resolves the filter as the given caller against the named collection. The expression is built
  // first, because resolving its identifiers is what tells the resolver which joins UpdateQuery
  // must add.
  Built Build(std::string_view collection, Caller caller, std::string_view filter) {
    RequestData request = Request(caller);
    auto resolver = Resolver(collection, caller, &request);
    auto condition = tools_.exprs.BuildExpr(filter, *resolver);
    EXPECT_TRUE(condition) << filter << ": " << condition.error().message();
    // A helper that returns a value cannot use ASSERT, so a failed build is reported by the EXPECT
    // above and an empty Built is returned instead of reading a missing condition.
    if (!condition) return {};
    // Normalizing renames the generated parameters to p0, p1 and so on, and lists their values in
    // that order, so expected text need not know the generated names.
    auto normalized = Normalize(condition->sql, condition->params);
    Built built{normalized.sql, normalized.values, {}, RecordsQuery(*Cached(collection))};
    EXPECT_TRUE(resolver->UpdateQuery(built.query));
    // The base query for posts has no joins of its own, so whatever is listed here was added by
    // UpdateQuery.
    for (const auto& join : built.query.joins) built.joins.push_back(join.Sql());
    return built;
  }
};

// Unrolls the tags column into one row per stored value and joins the tag each value names. A
// column that is not a JSON array is wrapped in a one-element array: an array of t1 and t2 gives
// two rows, while the bare text t1 gives one.
constexpr const char* kTagsEach =
    "json_each(CASE WHEN iif(json_valid([[__mm_posts.tags]]), json_type([[__mm_posts.tags]])='array', FALSE) THEN "
    "[[__mm_posts.tags]] ELSE json_array([[__mm_posts.tags]]) END) {{__mm_posts_tags_je}} LEFT JOIN {{tags}} "
    "{{__mm_posts_tags}} ON [[__mm_posts_tags.id]] = [[__mm_posts_tags_je.value]]";

// One row of the table below: who asks, the filter text, and the expected condition, bound values
// and joins.
struct SqlCase {
  Caller caller;
  const char* filter;
  std::string sql;
  std::vector<DbValue> values;
  std::vector<std::string> joins;
};

TEST_F(ResolverSqlTest, IdentifiersBecomeColumnsJoinsAndBoundValues) {
  // The subquery reads posts again under the alias __mm_posts and ties it to the outer row by id,
  // so it sees just the tags of the post being tested.
  const std::string tags_from = std::string("FROM {{posts}} {{__mm_posts}} LEFT JOIN ") + kTagsEach +
                                " WHERE [[__mm_posts.id]] = [[posts.id]]";
  // A relation column already holds the id, so author.id reads posts.author without a join, while
  // author.name needs one. In the path data.a.0.b the numeric part becomes an array index, giving
  // $.a[0].b. For several values, ?= needs one matching row, while = also demands that no row
  // differs: a post tagged go and rust passes the first and fails the second. Both halves of =
  // share p0, so go is bound once.
  const SqlCase cases[] = {
      {Caller::kGuest, "title = 'x'", "[[posts.title]] = {:p0}", {std::string("x")}, {}},
      {Caller::kGuest, "title:lower = 'abc'", "LOWER([[posts.title]]) = {:p0}", {std::string("abc")}, {}},
      {Caller::kGuest, "author.id = 'u1'", "[[posts.author]] = {:p0}", {std::string("u1")}, {}},
      {Caller::kGuest,
       "author.name = 'Alice'",
       "[[posts_author.name]] = {:p0}",
       {std::string("Alice")},
       {"LEFT JOIN {{users}} {{posts_author}} ON [[posts_author.id]] = [[posts.author]]"}},
      {Caller::kGuest,
       "data.a.0.b = 1",
       "(CASE WHEN json_valid([[posts.data]]) THEN JSON_EXTRACT([[posts.data]], '$.a[0].b') ELSE "
       "JSON_EXTRACT(json_object('kl', [[posts.data]]), '$.kl.a[0].b') END) IS {:p0}",
       {1.0},
       {}},
      {Caller::kGuest,
       "tags:length > 1",
       "(json_array_length(CASE WHEN iif(json_valid([[posts.tags]]), json_type([[posts.tags]])='array', FALSE) THEN "
       "[[posts.tags]] ELSE (CASE WHEN [[posts.tags]] = '' OR [[posts.tags]] IS NULL THEN json_array() ELSE "
       "json_array([[posts.tags]]) END) END) > {:p0})",
       {1.0},
       {}},
      // The requester's values are bound; without one they are NULL.
      {Caller::kGuest, "author = @request.auth.id", "(([[posts.author]] = '' OR [[posts.author]] IS NULL))", {}, {}},
      {Caller::kGuest, "@request.auth.id != ''", "'' IS NOT ''", {}, {}},
      {Caller::kUser, "author = @request.auth.id", "[[posts.author]] = {:p0}", {std::string("u1")}, {}},
      {Caller::kUser, "@request.query.q:isset = true", "TRUE = 1", {}, {}},
      {Caller::kUser, "@request.headers.x_token:lower = 'abc'", "LOWER({:p0}) = {:p1}",
       {std::string("abc"), std::string("abc")}, {}},
      // Several values per row: read by subqueries, never joined.
      {Caller::kSuperuser,
       "tags.name ?= 'go'",
       "EXISTS (SELECT 1 " + tags_from + " AND [[__mm_posts_tags.name]] = {:p0})",
       {std::string("go")},
       {}},
      {Caller::kSuperuser,
       "tags.name = 'go'",
       "(EXISTS (SELECT 1 " + tags_from + " AND [[__mm_posts_tags.name]] = {:p0}) AND NOT EXISTS (SELECT 1 FROM "
       "(SELECT [[__mm_posts_tags.name]] as [[multiMatchValue]] " + tags_from +
           ") {{__sm0}} WHERE NOT ([[__sm0.multiMatchValue]] = {:p0})))",
       {std::string("go")},
       {}},
      // Operands reading the same rows test the same row.
      {Caller::kSuperuser,
       "tags.name ?= 'go' && tags.public ?= true",
       "EXISTS (SELECT 1 " + tags_from + " AND ([[__mm_posts_tags.name]] = {:p0} AND "
       "[[__mm_posts_tags.public]] = 1))",
       {std::string("go")},
       {}},
      // The email of an auth record matches only where it is visible.
      {Caller::kGuest,
       "author.email = 'a@x.com'",
       "(([[posts_author.email]] = {:p0} AND [[posts_author.emailVisibility]] = TRUE))",
       {std::string("a@x.com")},
       {"LEFT JOIN {{users}} {{posts_author}} ON [[posts_author.id]] = [[posts.author]]"}},
      {Caller::kSuperuser,
       "author.email = 'a@x.com'",
       "[[posts_author.email]] = {:p0}",
       {std::string("a@x.com")},
       {"LEFT JOIN {{users}} {{posts_author}} ON [[posts_author.id]] = [[posts.author]]"}},
  };
  for (const auto& c : cases) {
    auto built = Build("posts", c.caller, c.filter);
    EXPECT_EQ(built.condition, c.sql) << c.filter;
    EXPECT_EQ(built.values, c.values) << c.filter;
    EXPECT_EQ(built.joins, c.joins) << c.filter;
    // Many-valued relations stay inside EXISTS and cannot multiply the outer rows, so the query
    // has no need of DISTINCT.
    EXPECT_FALSE(built.query.distinct) << c.filter;
  }
}

// Four operands over three sources: both tags operands go into one subquery, while the back
// relation from comments and the users collection get their own. Joining them instead would
// multiply rows.
TEST_F(ResolverSqlTest, IndependentMultiValuedOperandsAreSeparateSubqueries) {
  auto built = Build("posts", Caller::kGuest,
                     "tags.name ?= 'a' && comments_via_post.body ?= 'b' && @collection.users.name ?= 'c' && "
                     "tags.name ?= 'd'");
  // tags twice in one subquery; comments and users one each.
  size_t subqueries = 0;
  // Searching again from at + 1 finds the next occurrence. The ?= operator adds no NOT EXISTS, so
  // each hit stands for one subquery.
  for (size_t at = built.condition.find("EXISTS ("); at != std::string::npos;
       at = built.condition.find("EXISTS (", at + 1)) {
    ++subqueries;
  }
  EXPECT_EQ(subqueries, 3u) << built.condition;
  EXPECT_TRUE(built.joins.empty());
  EXPECT_FALSE(built.query.distinct);
}

// A guest may reach another collection's records through a relation just where that collection's
// list rule allows it. The rule sits in the ON clause of the LEFT JOIN, so a post whose featured
// tag is not public keeps its row and sees NULL columns, where a WHERE clause would drop it.
TEST_F(ResolverSqlTest, ListRulesOfJoinedCollectionsGuardEveryJoin) {
  auto guest = Build("posts", Caller::kGuest, "featured.name = 'x' && tags.name = 'y'");
  // Must stop the test here, since the next check reads the first join.
  ASSERT_EQ(guest.joins.size(), 1u);
  EXPECT_EQ(guest.joins[0],
            "LEFT JOIN {{tags}} {{posts_featured}} ON [[posts_featured.id]] = [[posts.featured]] AND "
            "([[posts_featured.public]] = 1)");
  // The main subquery and the all-values subquery both carry the rule.
  const std::string guarded = "ON [[__mm_posts_tags.id]] = [[__mm_posts_tags_je.value]] AND "
                              "([[__mm_posts_tags.public]] = 1)";
  size_t count = 0;
  for (size_t at = guest.condition.find(guarded); at != std::string::npos;
       at = guest.condition.find(guarded, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << guest.condition;

  // The same filter for a superuser carries no rule, neither in the join nor in the subqueries.
  auto superuser = Build("posts", Caller::kSuperuser, "featured.name = 'x' && tags.name = 'y'");
  ASSERT_EQ(superuser.joins.size(), 1u);
  EXPECT_EQ(superuser.joins[0], "LEFT JOIN {{tags}} {{posts_featured}} ON [[posts_featured.id]] = [[posts.featured]]");
  // The filter itself names just the name fields, so the word public could come from the list rule
  // alone.
  EXPECT_EQ(superuser.condition.find("public"), std::string::npos);
}

// Runs the built SQL against the test database, which proves that the quoting, joins and bound
// parameters work together and not just that the text looks right.
TEST_F(ResolverSqlTest, RecordsQueryRunsWithFilterSortAndJoins) {
  RequestData request = Request(Caller::kGuest);
  auto resolver = Resolver("posts", Caller::kGuest, &request);
  auto query = RecordsQuery(*Cached("posts"));
  EXPECT_EQ(query.Sql(), "SELECT {{posts}}.* FROM {{posts}}");
  // The sort on author.name uses the alias posts_author, the same one the filter needs, and @rowid
  // becomes the _rowid_ column of the main table.
  const filter::SortField sort[] = {{"author.name", "DESC"}, {"@rowid", "ASC"}};
  ASSERT_TRUE(ApplyFilter(tools_.exprs, query, *resolver, "author.name != '' && tags.name ?= 'go'", sort));
  EXPECT_EQ(query.order_by, (std::vector<std::string>{"[[posts_author.name]] DESC", "[[posts._rowid_]] ASC"}));
  auto rows = app_->DB().NewQuery(query.Sql()).Bind(query.params).Rows();
  ASSERT_TRUE(rows) << rows.error().message() << "\n" << query.Sql();
  ASSERT_EQ(rows->size(), 2u);
  // Bob's post before Alice's.
  EXPECT_NE(std::find(rows->at(0).begin(), rows->at(0).end(), DbValue(std::string("p2"))), rows->at(0).end());

  // A failing filter leaves the query as it was.
  auto before = query.Sql();
  // The query already holds a filter, a sort and a join, so a partly applied change would alter
  // its text.
  EXPECT_FALSE(ApplyFilter(tools_.exprs, query, *resolver, "nope = 1"));
  EXPECT_EQ(query.Sql(), before);
}

// Requests of the same shape build the same SQL text (the statement caches
// reuse it), while every name generated within one query stays distinct:
// a rule and a filter joined into one query, and the list rules of joined
// collections, never share a parameter.
TEST_F(ResolverSqlTest, EqualRequestsBuildEqualSqlWithDistinctNames) {
  // Applies a rule and then a filter to one query through one resolver, the arrangement in which
  // parameter names could collide.
  auto build = [&] {
    RequestData request = Request(Caller::kGuest);
    auto resolver = Resolver("posts", Caller::kGuest, &request);
    auto query = RecordsQuery(*Cached("posts"));
    EXPECT_TRUE(ApplyFilter(tools_.exprs, query, *resolver, "title != 'rule' && tags.name != 'a'"));
    EXPECT_TRUE(ApplyFilter(tools_.exprs, query, *resolver, "title != 'filter' && featured.name != 'b'"));
    return query;
  };
  // Each call makes its own request, resolver and query, so equal text shows that naming does not
  // depend on an earlier request.
  filter::ListQuery first = build();
  filter::ListQuery second = build();
  EXPECT_EQ(first.Sql(), second.Sql());
  std::vector<std::string> names;
  for (const auto& param : first.params) names.push_back(param.name);
  std::sort(names.begin(), names.end());
  // Sorting brings equal names next to each other, so finding no adjacent pair means that all
  // names differ.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << first.Sql();
  // The four comparisons bind rule, a, filter and b, so fewer than four names would mean that a
  // value was lost or shared.
  EXPECT_GE(names.size(), 4u);
}

// The suffix after the collection name becomes part of the table alias, so u1 and u2 can match two
// different users within one filter.
TEST_F(ResolverSqlTest, CollectionAliasesAreIndependentJoins) {
  auto built = Build("posts", Caller::kSuperuser, "@collection.users:u1.id ?= author && @collection.users:u2.id ?= 'x'");
  EXPECT_NE(built.condition.find("{{__mm___collection_alias_u1}}"), std::string::npos) << built.condition;
  EXPECT_NE(built.condition.find("{{__mm___collection_alias_u2}}"), std::string::npos) << built.condition;
}

TEST_F(ResolverSqlTest, RuleSyntaxCheck) {
  auto posts = Load("posts");
  EXPECT_TRUE(CheckRuleSyntax(*app_, tools_, posts, ""));
  // Checking a rule resolves every identifier, including fields such as secret and tokenKey,
  // without comparing any record.
  auto hidden = CheckRuleSyntax(*app_, tools_, posts, "secret != '' && author.tokenKey != '' && "
                                                       "@request.auth.id != '' && tags.name ?= 'x'");
  EXPECT_TRUE(hidden) << hidden.error().message();
  auto unknown = CheckRuleSyntax(*app_, posts, "nope = 1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "invalid left operand \"nope\" - unknown field \"nope\"");
  auto broken = CheckRuleSyntax(*app_, posts, "title = ");
  ASSERT_FALSE(broken);

  // A collection that is not stored yet may relate to itself.
  collections::Collection fresh = collections::NewBaseCollection("fresh", "fresh_id");
  // The relation's collectionId is the new collection's own id, so following parent leads back to
  // fresh.
  ASSERT_TRUE(fresh.fields.AddMarshaledJson(
      R"([{"type":"relation","name":"parent","collectionId":"fresh_id","maxSelect":1},{"type":"text","name":"t"}])"));
  // Takes the relation twice before reaching t. The lookup has to use the collection passed in,
  // because the database has no entry for fresh_id.
  auto self = CheckRuleSyntax(*app_, tools_, fresh, "parent.parent.t = 'x'");
  EXPECT_TRUE(self) << self.error().message();
}

}  // namespace
}  // namespace orvell::resolver
