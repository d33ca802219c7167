// Filters and sorts run against real rows: catches SQL that is valid but
// selects or orders the wrong records, for each kind of caller.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>
#include <vector>

#include "resolver_fixture.h"

namespace orvell::resolver {
namespace {

using testing::Caller;
using testing::CallerName;
using Ids = std::vector<std::string>;

// Each test gets its own freshly seeded database from the fixture's SetUp. Inside a test body the
// name `Ids` finds the fixture's query method, while at namespace scope it is the vector alias, so
// the case structs below can use it as a type.
class ResolverRowsTest : public testing::ResolverTest {};

// Whether `ids` is the single "<error: ...>" entry holding `message`.
::testing::AssertionResult IsError(const Ids& ids, std::string_view message) {
  // The fixture reports a failed filter as a single text entry in the id list. The size is tested
  // first, so front() is not called on an empty list. The message may stand anywhere in the entry,
  // so a fragment is enough.
  if (ids.size() == 1 && ids.front().starts_with("<error: ") && ids.front().find(message) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  // Lists what came back, so a filter that was wrongly accepted shows the records it selected.
  auto failure = ::testing::AssertionFailure() << "expected an error with " << message << ", got:";
  for (const auto& id : ids) failure << " " << id;
  return failure;
}

// `expected` must be in ascending id order, because the fixture sorts the ids when no sort is
// given. It does not drop duplicates, so a join that returned a post twice would fail the
// comparison.
struct RowCase {
  const char* collection;
  Caller caller;
  const char* filter;
  Ids expected;
};

TEST_F(ResolverRowsTest, FiltersSelectTheExpectedRecords) {
  // Absent values compare as empty: a guest has no id, so `author = @request.auth.id` selects p4,
  // the post without an author, and p4 also satisfies `tags.name ?= featured.name`. The aliases
  // `:a` and `:b` give two independent rows of users, so one can be Alice and the other Bob; the
  // condition does not depend on the post and all four match. In the last case the six steps from
  // n8 pass n7, n6, n5, n4 and n3 and end at n2, whose name is b.
  const RowCase cases[] = {
      // Plain fields, JSON paths, modifiers.
      {"posts", Caller::kSuperuser, "title ~ 'o'", {"p1", "p2"}},
      {"posts", Caller::kSuperuser, "title = ''", {"p4"}},
      {"posts", Caller::kSuperuser, "title:lower = 'hello'", {"p1"}},
      {"posts", Caller::kSuperuser, "data.a.b > 1", {"p2", "p3"}},
      {"posts", Caller::kSuperuser, "secret = 's1'", {"p1"}},
      {"posts", Caller::kSuperuser, "(title = 'Hello' || title = 'World') && views >= 5", {"p1", "p2"}},
      {"posts", Caller::kSuperuser, "tags:length = 2", {"p1"}},
      {"posts", Caller::kSuperuser, "tags:length = 0", {"p4"}},
      {"posts", Caller::kSuperuser, "tags:each ?= 't3'", {"p3"}},
      {"posts", Caller::kSuperuser, "tags:each = 't1'", {"p2"}},
      // The requester.
      {"posts", Caller::kGuest, "author = @request.auth.id", {"p4"}},
      {"posts", Caller::kUser, "author = @request.auth.id", {"p1", "p3"}},
      {"posts", Caller::kGuest, "@request.auth.id != ''", {}},
      {"posts", Caller::kUser, "@request.auth.id != ''", {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kUser, "@request.auth.name = 'Alice'", {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kGuest, "@request.auth.name = 'Alice'", {}},
      {"posts", Caller::kUser, "@request.auth.collectionName = 'users' && @request.auth.verified = false",
       {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kUser, "@request.query.q = 'search' && @request.headers.x_token = 'abc' && "
                               "@request.method = 'GET' && @request.context = 'default'",
       {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kUser, "@request.query.q:isset = true && @request.query.nope:isset = false",
       {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kSuperuser, "views > @request.query.missing", {}},
      // Single relations (joins) and multiple relations (subqueries).
      {"posts", Caller::kSuperuser, "author.name = 'Alice'", {"p1", "p3"}},
      {"posts", Caller::kSuperuser, "author.id = 'u2'", {"p2"}},
      {"posts", Caller::kGuest, "tags.name ?= 'go'", {"p1", "p2"}},
      {"posts", Caller::kSuperuser, "tags.name = 'go'", {"p2"}},
      {"posts", Caller::kSuperuser, "tags.name ?= 'go' && tags.name ?= 'cpp'", {}},
      {"posts", Caller::kSuperuser, "tags.name ?= 'go' && comments_via_post.body ?= 'meh'", {"p1"}},
      {"posts", Caller::kSuperuser, "tags.name ?= 'go' || comments_via_post.body ?= 'nice'", {"p1", "p2"}},
      {"posts", Caller::kSuperuser, "(tags.name ?= 'go' && views > 6) || title = 'Private'", {"p1", "p3"}},
      {"posts", Caller::kSuperuser, "(tags.name ?= 'cpp' || tags.name ?= 'hidden') && author.name = 'Alice'",
       {"p1", "p3"}},
      {"posts", Caller::kSuperuser, "tags.name = 'go' || title = 'Private'", {"p2", "p3"}},
      {"posts", Caller::kSuperuser, "tags.name ?= 'go' && (tags.public ?= false || title = 'Hello')", {"p1"}},
      {"posts", Caller::kSuperuser, "tags.name ?= 'hidden' && (tags.public ?= true || title = 'Hello')", {}},
      {"posts", Caller::kSuperuser, "comments_via_post.body ?= 'nice'", {"p1", "p2"}},
      {"posts", Caller::kSuperuser, "comments_via_post.body = 'nice'", {"p2"}},
      {"posts", Caller::kSuperuser, "notes_via_post.body ?= 'private'", {"p1"}},
      {"posts", Caller::kSuperuser, "tags.name ?= featured.name", {"p1", "p4"}},
      {"users", Caller::kSuperuser, "posts_via_author.title ?= 'World'", {"u2"}},
      {"users", Caller::kSuperuser, "posts_via_author.tags.name ?= 'cpp'", {"u1"}},
      // Other collections: one alias is one row, two aliases are independent.
      {"posts", Caller::kSuperuser, "@collection.users.id ?= author && @collection.users.name ?= 'Alice'",
       {"p1", "p3"}},
      {"posts", Caller::kSuperuser, "@collection.users.name ?= 'Alice' && @collection.users.name ?= 'Bob'", {}},
      {"posts", Caller::kSuperuser, "@collection.users:a.name ?= 'Alice' && @collection.users:b.name ?= 'Bob'",
       {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kGuest, "@collection.comments.post ?= id", {"p1", "p2"}},
      // Six relations deep.
      {"nodes", Caller::kGuest, "parent.parent.parent.parent.parent.parent.name = 'b'", {"n8"}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) {
    // The SQL is streamed only on failure, after the call has stored it in `last_sql_`.
    EXPECT_EQ(Ids(c.collection, c.caller, c.filter), c.expected)
        << c.collection << " / " << CallerName(c.caller) << ": " << c.filter << "\n" << last_sql_;
  }
}

// What a caller who may not list the related records, or see an email, can
// learn by filtering and sorting on them: nothing beyond "absent".
TEST_F(ResolverRowsTest, RelatedRecordsTheCallerMayNotListBehaveAsAbsent) {
  // The list rule guards related collections, not the one being queried: a guest filtering tags by
  // a visible email still gets t3. Absent is not the same as false, so `featured.public = false`
  // gives a guest nothing although t3 is not public, while `featured.name = ''` does select p2.
  // The rule of likes passes only l2: l1 belongs to Alice, and l3 points to p3, whose one tag is
  // not go. Hence `likes_via_post.user ?= 'u2'` selects p2 for a guest but p2 and p3 for a
  // superuser.
  const RowCase cases[] = {
      // t3 is not public: to a guest, p3 has no tags and p2 no featured tag.
      {"posts", Caller::kGuest, "tags.name ?= 'hidden'", {}},
      {"posts", Caller::kSuperuser, "tags.name ?= 'hidden'", {"p3"}},
      {"posts", Caller::kGuest, "tags.name = 'hidden'", {}},
      {"posts", Caller::kGuest, "tags.name ~ 'hid'", {}},
      // The all-values test reads only listable tags too.
      {"posts", Caller::kGuest, "tags.name != 'hidden'", {"p1", "p2", "p3", "p4"}},
      {"posts", Caller::kSuperuser, "tags.name != 'hidden'", {"p1", "p2", "p4"}},
      {"posts", Caller::kGuest, "tags.name > 'h'", {}},
      {"posts", Caller::kSuperuser, "tags.name > 'h'", {"p3"}},
      {"posts", Caller::kGuest, "featured.name = 'hidden'", {}},
      {"posts", Caller::kSuperuser, "featured.name = 'hidden'", {"p2"}},
      {"posts", Caller::kGuest, "featured.name = ''", {"p2", "p3", "p4"}},
      {"posts", Caller::kGuest, "featured.public = false", {}},
      {"posts", Caller::kGuest, "@collection.tags.name ?= 'hidden'", {}},
      {"posts", Caller::kSuperuser, "@collection.tags.name ?= 'hidden'", {"p1", "p2", "p3", "p4"}},
      // Emails match only where their owners made them visible.
      {"users", Caller::kGuest, "email ~ 'b@'", {}},
      {"users", Caller::kSuperuser, "email ~ 'b@'", {"u2"}},
      {"users", Caller::kGuest, "email ~ '@'", {"u1"}},
      {"posts", Caller::kGuest, "author.email = 'b@x.com'", {}},
      {"posts", Caller::kSuperuser, "author.email = 'b@x.com'", {"p2"}},
      {"posts", Caller::kGuest, "author.email = 'a@x.com'", {"p1", "p3"}},
      {"tags", Caller::kGuest, "@collection.users.email ?= 'b@x.com'", {}},
      {"tags", Caller::kGuest, "@collection.users.email ?= 'a@x.com'", {"t1", "t2", "t3"}},
      {"posts", Caller::kGuest, "comments_via_post.post.author.email ?= 'b@x.com'", {}},
      // A list rule with relation paths of its own.
      {"posts", Caller::kGuest, "likes_via_post.user ?= 'u1'", {}},
      {"posts", Caller::kSuperuser, "likes_via_post.user ?= 'u1'", {"p1"}},
      {"posts", Caller::kGuest, "likes_via_post.user ?= 'u2'", {"p2"}},
      {"posts", Caller::kSuperuser, "likes_via_post.user ?= 'u2'", {"p2", "p3"}},
      {"users", Caller::kGuest, "likes_via_user.post.title ?= 'Private'", {}},
      {"users", Caller::kGuest, "likes_via_user.post.title ?= 'World'", {"u2"}},
  };
  // Cases often come in pairs, the same filter for a guest and for a superuser. The superuser's
  // result shows that the data is there and that only the caller's rights hide it.
  for (const auto& c : cases) {
    EXPECT_EQ(Ids(c.collection, c.caller, c.filter), c.expected)
        << c.collection << " / " << CallerName(c.caller) << ": " << c.filter << "\n" << last_sql_;
  }
}

// Here `expected` is the order the query returned, since the fixture leaves the ids alone when a
// sort is given.
struct SortCase {
  const char* collection;
  Caller caller;
  const char* sort;
  Ids expected;
};

// A hidden value must not show through the position of its record. Bob's email is hidden, so for a
// guest p2 sorts with p4, which has no author, and the id breaks the tie: p2, p4, p1, p3. A
// superuser sees the real emails and gets p4, p1, p3, p2.
TEST_F(ResolverRowsTest, SortsOrderOnlyByWhatTheCallerCanSee) {
  // With several values the direction picks the one that counts. p1 has cpp and go: ascending it
  // sorts as cpp, ahead of p2 with go; descending it sorts as go, ties with p2 and goes first by
  // id. For likes, u2 sorts as Private for a superuser, the smaller of Private and World, and so
  // follows u1 with Hello. A guest sees only l2, so u1 has no value and ties with u3.
  const SortCase cases[] = {
      {"users", Caller::kSuperuser, "email,id", {"u1", "u2", "u3"}},
      // Hidden emails order as absent (NULL first).
      {"users", Caller::kGuest, "email,id", {"u2", "u3", "u1"}},
      {"users", Caller::kGuest, "-email,id", {"u1", "u2", "u3"}},
      {"posts", Caller::kSuperuser, "author.email,id", {"p4", "p1", "p3", "p2"}},
      {"posts", Caller::kGuest, "author.email,id", {"p2", "p4", "p1", "p3"}},
      // Tags a guest may not list order as absent.
      {"posts", Caller::kSuperuser, "featured.name,id", {"p3", "p4", "p1", "p2"}},
      {"posts", Caller::kGuest, "featured.name,id", {"p2", "p3", "p4", "p1"}},
      // Several values: the smallest ascending, the largest descending.
      {"posts", Caller::kSuperuser, "tags.name,id", {"p4", "p1", "p2", "p3"}},
      {"posts", Caller::kGuest, "tags.name,id", {"p3", "p4", "p1", "p2"}},
      {"posts", Caller::kSuperuser, "-tags.name,id", {"p3", "p1", "p2", "p4"}},
      // Through a list rule that binds values of its own.
      {"users", Caller::kSuperuser, "likes_via_user.post.title,id", {"u3", "u1", "u2"}},
      {"users", Caller::kGuest, "likes_via_user.post.title,id", {"u1", "u3", "u2"}},
      {"posts", Caller::kSuperuser, "-views,title", {"p1", "p2", "p4", "p3"}},
      {"posts", Caller::kSuperuser, "-data.a.b", {"p3", "p2", "p1", "p4"}},
  };
  for (const auto& c : cases) {
    // The filter is empty, so every record takes part and only the order is tested.
    EXPECT_EQ(Ids(c.collection, c.caller, "", c.sort), c.expected)
        << c.collection << " / " << CallerName(c.caller) << ": " << c.sort << "\n" << last_sql_;
  }
  // A hidden field is refused outright as a sort key instead of being ordered as absent, which is
  // how a hidden email is treated.
  EXPECT_TRUE(IsError(Ids("posts", Caller::kGuest, "", "secret"), "invalid sort field \"secret\""));
}

// `body` must be the text of a JSON object. The queried collection is posts in each case.
struct BodyCase {
  Caller caller;
  const char* filter;
  const char* body;
  Ids expected;
};

// A condition that reads only the body gives the same answer for every post, so it selects all
// four or none. Those that also involve the stored record, such as `:changed` or
// `@request.body.views = views`, pick out single posts.
TEST_F(ResolverRowsTest, RequestBodyValuesAndModifiers) {
  // A title that was not sent counts as unchanged, so `{}` matches every post. Body values are
  // read by the type of the field: the text "5" equals the number 5 of p2, and a lone "t1" is a
  // list of length 1. Ids sent for a relation field are followed to their records, with the list
  // rule applied, so a guest who sends t3 cannot confirm that its name is hidden. A key that is no
  // field of posts, such as `nope`, can still be read.
  const BodyCase cases[] = {
      {Caller::kSuperuser, "@request.body.title:changed = false", R"({"title":"Hello"})", {"p1"}},
      {Caller::kSuperuser, "@request.body.title:changed = true", R"({"title":"Hello"})", {"p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.title:changed = false", "{}", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.title:lower = 'hello' && @request.body.title = 'HeLLo'",
       R"({"title":"HeLLo"})", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.views = views", R"({"views":"5"})", {"p2"}},
      {Caller::kSuperuser, "@request.body.tags:length = 2", R"({"tags":["t1","t2"]})", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.tags:length = 1", R"({"tags":"t1"})", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.tags:each ?= 't2'", R"({"tags":["t1","t2"]})", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.tags:each = 't2'", R"({"tags":["t1","t2"]})", {}},
      {Caller::kSuperuser, "@request.body.tags:each ?= tags:each", R"({"tags":["t3"]})", {"p3"}},
      {Caller::kSuperuser, "@request.body.author.name = 'Bob'", R"({"author":"u2"})", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.author.name = 'Bob'", R"({"author":"u1"})", {}},
      {Caller::kSuperuser, "@request.body.author.name = 'Bob'", "{}", {}},
      {Caller::kSuperuser, "@request.body.tags.name ?= 'cpp'", R"({"tags":["t1","t2"]})", {"p1", "p2", "p3", "p4"}},
      {Caller::kSuperuser, "@request.body.tags.name ?= 'hidden'", R"({"tags":["t3"]})", {"p1", "p2", "p3", "p4"}},
      {Caller::kGuest, "@request.body.tags.name ?= 'hidden'", R"({"tags":["t3"]})", {}},
      {Caller::kSuperuser, "@request.body.nope.x = 1 || @request.body.nope = 1", R"({"nope":{"x":1}})",
       {"p1", "p2", "p3", "p4"}},
  };
  for (const auto& c : cases) {
    // `auto` makes `body` an object of its own; a reference would dangle once the parsed temporary
    // is gone.
    auto body = boost::json::parse(c.body).as_object();
    EXPECT_EQ(Ids("posts", c.caller, c.filter, "", body), c.expected)
        << CallerName(c.caller) << ": " << c.filter << " with " << c.body << "\n" << last_sql_;
  }
}

// `error` is a fragment of the expected message, not the whole text.
struct ErrorCase {
  const char* collection;
  Caller caller;
  const char* filter;
  const char* error;
};

// A mistaken or forbidden identifier has to fail with a message that names it, rather than quietly
// select nothing. Being a superuser lifts the limits on hidden fields but not the checks on names,
// modifiers, relations and depth.
TEST_F(ResolverRowsTest, RefusedIdentifiersNameTheirFault) {
  // The collection notes has a null list rule, so a guest's path into it is refused, whereas tags,
  // which has a rule, is only narrowed to the listable rows. `comments_via_post` fails on users
  // because that relation points to posts, and `comments_via_body` because `body` is a text field.
  // Seven `parent` steps exceed the nesting limit; the six in the first test are still allowed.
  // The filter with the stray quote is malformed, and only the word "invalid" is looked for there.
  const ErrorCase cases[] = {
      {"posts", Caller::kGuest, "secret = 's1'", "non-filterable field \"secret\""},
      {"posts", Caller::kUser, "author.tokenKey = 'k1'", "non-filterable field \"tokenKey\""},
      {"posts", Caller::kGuest, "notes_via_post.body ?= 'x'",
       "\"notes\" fields can be accessed only when allowHiddenFields is enabled or by superusers"},
      {"posts", Caller::kSuperuser, "title:upper = 'x'", "unknown modifier in \"title:upper\""},
      {"posts", Caller::kSuperuser, "nope = 1", "unknown field \"nope\""},
      {"posts", Caller::kSuperuser, "title.x = 1", "field \"title\" is not a valid relation"},
      {"posts", Caller::kSuperuser, "@collection.missing.id ?= 1", "failed to load collection \"missing\""},
      {"posts", Caller::kSuperuser, "@collection.users ?= 1", "failed to resolve field \"@collection.users\""},
      {"posts", Caller::kSuperuser, "comments_via_nope.body ?= 1", "missing back relation field \"nope\""},
      {"posts", Caller::kSuperuser, "comments_via_body.x ?= 1", "invalid back relation field \"body\""},
      {"users", Caller::kSuperuser, "comments_via_post.x ?= 1",
       "invalid collection reference of a back relation field \"post\""},
      {"posts", Caller::kSuperuser, "@request.body.title:length = 1",
       "field \"title\" doesn't support multivalue operations"},
      {"posts", Caller::kSuperuser, "@request.query.q:length = 1", "invalid modifier sequence q:length"},
      {"posts", Caller::kSuperuser, "title = 'a' || title ='b' && x' = 1", "invalid"},
      {"nodes", Caller::kSuperuser, "parent.parent.parent.parent.parent.parent.parent.name = 'a'",
       "max nested relations reached for field \"parent.parent.parent.parent.parent.parent.parent.name\""},
  };
  for (const auto& c : cases) {
    auto ids = Ids(c.collection, c.caller, c.filter);
    // IsError prints the returned ids itself, so the message adds only the collection, caller and
    // filter.
    EXPECT_TRUE(IsError(ids, c.error))
        << c.collection << " / " << CallerName(c.caller) << ": " << c.filter;
  }
}

}  // namespace
}  // namespace orvell::resolver
