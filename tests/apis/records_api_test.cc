// The record API of the real backend over HTTP (libcurl), on a data
// directory seeded with collections, rules and records, probed the way an
// attacker would: hidden fields, other collections' rules, foreign tokens.

#include <future>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"

namespace orvell::testing {
namespace {

// A collection without rules, such as notes, is for superusers only, while an empty rule opens the
// action to guests. TAGS_ID must equal the id under which the suite setup creates tags first, or
// the relation in posts has no target. The data is built in contrasts: one public and one internal
// tag on the same post, one post per user, and a secret on both posts.
constexpr const char* kSeed = R"({
  "collections": [
    {"name": "tags", "type": "base", "listRule": "internal = false", "viewRule": "internal = false",
     "fields": [{"name": "name", "type": "text"}, {"name": "internal", "type": "bool"}]},
    {"name": "posts", "type": "base", "listRule": "", "viewRule": "",
     "createRule": "@request.auth.id != ''", "updateRule": "author = @request.auth.id",
     "deleteRule": "author = @request.auth.id",
     "fields": [{"name": "title", "type": "text"}, {"name": "views", "type": "number"},
                {"name": "secret", "type": "text", "hidden": true},
                {"name": "author", "type": "relation", "collectionId": "_kl_users_auth_", "maxSelect": 1},
                {"name": "tags", "type": "relation", "collectionId": "TAGS_ID", "maxSelect": 5}]},
    {"name": "notes", "type": "base", "fields": [{"name": "text", "type": "text"}]},
    {"name": "guestbook", "type": "base", "createRule": "",
     "fields": [{"name": "text", "type": "text", "pattern": "^[a-z ]+$"}]},
    {"name": "members", "type": "auth", "createRule": "", "manageRule": "@request.auth.id != ''"}
  ],
  "records": {
    "users": [
      {"id": "annaaaaaaaaaaaa", "email": "ann@example.com", "password": "ann-password", "name": "Ann"},
      {"id": "bobaaaaaaaaaaaa", "email": "bob@example.com", "password": "bob-password", "name": "Bob",
       "emailVisibility": true}
    ],
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "tags": [{"id": "tpublicaaaaaaaa", "name": "public"}, {"id": "tinternalaaaaaa", "name": "internal", "internal": true}],
    "posts": [
      {"id": "p1aaaaaaaaaaaaa", "title": "first", "views": 1, "secret": "s1", "author": "annaaaaaaaaaaaa",
       "tags": ["tpublicaaaaaaaa", "tinternalaaaaaa"]},
      {"id": "p2aaaaaaaaaaaaa", "title": "second", "views": 600, "secret": "s2", "author": "bobaaaaaaaaaaaa"}
    ],
    "notes": [{"text": "superusers only"}]
  }
})";

// One backend serves the whole suite, so a write made by one test is visible to those that run
// after it. Tests either undo their changes, as the one that deletes its new post does, or touch
// values that no other test reads. Keep to this when adding a test: the guest test, for one,
// counts exactly two posts.
class RecordsApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Called once up front, before the concurrent update test starts making requests from several
    // threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Collections first (the relation needs the tags id), then the rest.
    backend_ = new SeededBackend({R"({"collections":[{"name":"tags","type":"base","id":"TAGS_ID"}]})", kSeed});
    ASSERT_EQ(backend_->error(), "");
  }
  static void TearDownTestSuite() {
    delete backend_;
    curl_global_cleanup();
  }

  int port() const { return backend_->port(); }

  // Returns the token, or an empty string if the reply has none. Identity and password are pasted
  // into the JSON unescaped, so they must not contain quotes or backslashes. The status check is
  // an EXPECT because ASSERT macros cannot be used in a function that returns a value.
  std::string Login(const std::string& collection, const std::string& identity, const std::string& password) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/auth-with-password",
                      R"({"identity":")" + identity + R"(","password":")" + password + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto json = reply.Json();
    return json.is_object() && json.as_object().contains("token") ? std::string(json.at("token").as_string()) : "";
  }

  // Returns the ids in the order the server sent them. Any status but 200 becomes a single entry
  // such as "<403>", so one table can expect either records or a refusal. The query goes into the
  // URL as given, and callers have to escape filter expressions themselves.
  std::vector<std::string> ListIds(const std::string& query, const std::string& token = "") {
    auto reply = Call(port(), "GET", "/api/collections/posts/records?" + query, "", token);
    std::vector<std::string> ids;
    if (reply.status != 200) return {"<" + std::to_string(reply.status) + ">"};
    // Held in a local variable so that the parsed document outlives the loop over its items.
    boost::json::value json = reply.Json();
    for (const auto& item : json.at("items").as_array()) ids.emplace_back(item.at("id").as_string());
    return ids;
  }

  // Static because the suite setup and teardown run without a fixture object, while each test gets
  // a new one.
  static SeededBackend* backend_;
};

SeededBackend* RecordsApiTest::backend_ = nullptr;

TEST_F(RecordsApiTest, GuestsListAndViewWithoutHiddenValues) {
  auto list = Call(port(), "GET", "/api/collections/posts/records?sort=title");
  ASSERT_EQ(list.status, 200) << list.body;
  auto json = list.Json();
  EXPECT_EQ(json.at("totalItems").as_int64(), 2);
  // The key itself has to be gone; a blanked value would still reveal that the field exists.
  for (const auto& item : json.at("items").as_array()) EXPECT_FALSE(item.as_object().contains("secret")) << item;

  auto view = Call(port(), "GET", "/api/collections/posts/records/p1aaaaaaaaaaaaa?fields=id,title");
  ASSERT_EQ(view.status, 200);
  // Compares the exact text, including the order of keys, after cutting trailing newlines. For an
  // empty body the search gives npos, and npos + 1 wraps to 0, so the result is an empty string
  // and not an exception.
  EXPECT_EQ(view.body.substr(0, view.body.find_last_not_of('\n') + 1), R"({"id":"p1aaaaaaaaaaaaa","title":"first"})");
  // The field selection applies to the items and leaves the paging values in place. Two posts at
  // one per page make two pages.
  auto picked = Call(port(), "GET", "/api/collections/posts/records?sort=title&perPage=1&fields=id");
  ASSERT_EQ(picked.status, 200);
  EXPECT_EQ(picked.body.substr(0, picked.body.find_last_not_of('\n') + 1),
            R"({"items":[{"id":"p1aaaaaaaaaaaaa"}],"page":1,"perPage":1,"totalItems":2,"totalPages":2})");
  EXPECT_EQ(Call(port(), "GET", "/api/collections/posts/records/nope").status, 404);
  EXPECT_EQ(Call(port(), "GET", "/api/collections/nope/records").status, 404);
  // Only the second post has more than 500 views (600 against 1), and its title contains "sec".
  EXPECT_EQ(ListIds("filter=" + Escape("views > 500 && title ~ 'sec'")), std::vector<std::string>{"p2aaaaaaaaaaaaa"});
}

TEST_F(RecordsApiTest, ClientsCannotReadWhatRulesHide) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> expected;
  };
  // The expected results fall into three groups. Naming a hidden field is refused with 400, and
  // request values or other collections with 403. A filter that reaches through a relation is
  // accepted but finds nothing if the related record is hidden: the first post does have Ann as
  // author and does carry the internal tag. The last case uses the same kind of filter on a
  // visible tag, which shows that the empty lists come from the rules and not from a filter that
  // never matches.
  const std::vector<Case> cases = {
      {"filter by a hidden field", "filter=" + Escape("secret = 's1'"), {"<400>"}},
      {"sort by a hidden field", "sort=secret", {"<400>"}},
      {"request values in filters", "filter=" + Escape("@request.auth.id = ''"), {"<403>"}},
      {"other collections in filters", "filter=" + Escape("@collection.notes.text != ''"), {"<403>"}},
      {"fields of records the guest may not list", "filter=" + Escape("author.email = 'ann@example.com'"), {}},
      {"names of tags the guest may not list", "filter=" + Escape("tags.name ?= 'internal'"), {}},
      {"a listable tag", "filter=" + Escape("tags.name ?= 'public'"), {"p1aaaaaaaaaaaaa"}},
  };
  for (const auto& test : cases) EXPECT_EQ(ListIds(test.query), test.expected) << test.name;

  auto expanded = Call(port(), "GET", "/api/collections/posts/records/p1aaaaaaaaaaaaa?expand=author,tags");
  ASSERT_EQ(expanded.status, 200);
  // Copies the object, so the checks below do not depend on the lifetime of the parsed reply.
  auto expand = expanded.Json().at("expand").as_object();
  EXPECT_FALSE(expand.contains("author")) << "users are not viewable by guests";
  // The post has two tags; the internal one is dropped by its view rule and the public one still
  // expands. The size is asserted because the next line reads element 0.
  ASSERT_EQ(expand.at("tags").as_array().size(), 1u) << expanded.body;
  EXPECT_EQ(expand.at("tags").as_array()[0].at("name").as_string(), "public");

  auto notes = Call(port(), "GET", "/api/collections/notes/records");
  // A collection closed to the caller answers 403, unlike an open one, whose rule merely filters
  // records out.
  EXPECT_EQ(notes.status, 403);
  EXPECT_EQ(notes.Json().at("message").as_string(), "Only superusers can perform this action.");
}

TEST_F(RecordsApiTest, TokensOnlyAuthenticateTheirOwnCollection) {
  std::string ann = Login("users", "ann@example.com", "ann-password");
  std::string root = Login("_superusers", "root@example.com", "root-password");
  // Both tokens must be real, because with an empty one the 403 expected for Ann would come from
  // being a guest and prove nothing about her token.
  ASSERT_FALSE(ann.empty());
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(Call(port(), "GET", "/api/collections/notes/records", "", ann).status, 403);
  auto notes = Call(port(), "GET", "/api/collections/notes/records", "", root);
  EXPECT_EQ(notes.status, 200);
  // Correct credentials of a user are worthless in another auth collection.
  EXPECT_EQ(Call(port(), "POST", "/api/collections/_superusers/auth-with-password",
                 R"({"identity":"ann@example.com","password":"ann-password"})")
                .status,
            400);
  auto wrong = Call(port(), "POST", "/api/collections/users/auth-with-password",
                    R"({"identity":"ann@example.com","password":"nope"})");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.Json().at("message").as_string(), "Failed to authenticate.");

  // Users see their own email; superusers see hidden fields.
  auto own = Call(port(), "GET", "/api/collections/users/records/annaaaaaaaaaaaa", "", ann);
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.Json().at("email").as_string(), "ann@example.com");
  // Bob has made his email visible, but that does not make his record viewable: to Ann it looks
  // nonexistent.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/users/records/bobaaaaaaaaaaaa", "", ann).status, 404);
  // Guests may view this post as well, so the superuser token is what brings the secret into the
  // reply.
  auto secret = Call(port(), "GET", "/api/collections/posts/records/p1aaaaaaaaaaaaa", "", root);
  EXPECT_EQ(secret.Json().at("secret").as_string(), "s1");

  auto refreshed = Call(port(), "POST", "/api/collections/users/auth-refresh", "", ann);
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  // Refused with 403 even though the same token was accepted by its own collection just above.
  EXPECT_EQ(Call(port(), "POST", "/api/collections/_superusers/auth-refresh", "", ann).status, 403);
}

TEST_F(RecordsApiTest, WritesFollowTheRules) {
  std::string ann = Login("users", "ann@example.com", "ann-password");
  auto guest = Call(port(), "POST", "/api/collections/posts/records", R"({"title":"x"})");
  // Failing the create rule gives a general 400 and not a 403, with the same message that the
  // invalid creates in the next test receive.
  EXPECT_EQ(guest.status, 400);
  EXPECT_EQ(guest.Json().at("message").as_string(), "Failed to create record.");

  // The attempt to set the hidden field does not fail the request; the value is silently dropped.
  auto created = Call(port(), "POST", "/api/collections/posts/records",
                      R"({"title":"by ann","author":"annaaaaaaaaaaaa","secret":"sneaky"})", ann);
  ASSERT_EQ(created.status, 200) << created.body;
  std::string id(created.Json().at("id").as_string());
  std::string root = Login("_superusers", "root@example.com", "root-password");
  // Read back as superuser, since Ann's own view would leave the field out whether or not it had
  // been stored.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/posts/records/" + id, "", root).Json().at("secret").as_string(), "")
      << "hidden fields are not the caller's to set";

  // The second post belongs to Bob, and the update rule compares the author with the caller.
  EXPECT_EQ(Call(port(), "PATCH", "/api/collections/posts/records/p2aaaaaaaaaaaaa", R"({"title":"mine"})", ann).status,
            404)
      << "a record the update rule hides looks missing";
  EXPECT_EQ(Call(port(), "DELETE", "/api/collections/posts/records/p2aaaaaaaaaaaaa", "", ann).status, 404);
  // Ann is the author of this post, so she passes the update rule and the request gets as far as
  // validation, which names the offending field.
  auto invalid = Call(port(), "PATCH", "/api/collections/posts/records/" + id, R"({"author":"nobody"})", ann);
  EXPECT_EQ(invalid.status, 400);
  EXPECT_TRUE(invalid.Json().at("data").as_object().contains("author")) << invalid.body;
  // Also restores the two seeded posts that other tests count on.
  EXPECT_EQ(Call(port(), "DELETE", "/api/collections/posts/records/" + id, "", ann).status, 204);
  // Guests may view any post, so this 404 means the record is gone and not just hidden from them.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/posts/records/" + id).status, 404);
}

// Creates under an empty create rule: open to guests, with the auth
// collection's manage rule still granting manager access (here: setting
// "verified") to authenticated callers.
TEST_F(RecordsApiTest, CreatesUnderAnEmptyRule) {
  std::string ann = Login("users", "ann@example.com", "ann-password");
  ASSERT_FALSE(ann.empty());
  // One row below sends this as an otherwise valid password and expects a 400 that names no field.
  const std::string long_password(73, 'p');
  struct Case {
    const char* name;
    std::string collection;
    std::string body;
    std::string token;
    long status;
    std::string error_field;  // a key of the error's "data", "" for none
  };
  // The two rows that set "verified" differ only in token and email, so the outcome depends on who
  // is asking. The emails are all distinct, which keeps one row's account from clashing with
  // another's.
  const std::vector<Case> cases = {
      {"guest entry", "guestbook", R"({"text":"hello there"})", "", 200, ""},
      {"entry off the pattern", "guestbook", R"({"text":"Hello!"})", "", 400, "text"},
      {"guest member", "members", R"({"email":"g1@example.com","password":"12345678","passwordConfirm":"12345678"})", "",
       200, ""},
      {"guest cannot verify", "members",
       R"({"email":"g2@example.com","password":"12345678","passwordConfirm":"12345678","verified":true})", "", 400,
       "verified"},
      {"manager may verify", "members",
       R"({"email":"g3@example.com","password":"12345678","passwordConfirm":"12345678","verified":true})", ann, 200,
       ""},
      {"unstorable password", "members",
       R"({"email":"g4@example.com","password":")" + long_password + R"(","passwordConfirm":")" + long_password +
           R"("})",
       "", 400, ""},
  };
  for (const auto& c : cases) {
    auto reply = Call(port(), "POST", "/api/collections/" + c.collection + "/records", c.body, c.token);
    // Ends the test at the first wrong status, because the checks below read different keys for
    // success and failure.
    ASSERT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    auto json = reply.Json();
    if (c.status != 200) {
      EXPECT_EQ(json.at("message").as_string(), "Failed to create record.") << c.name;
      const auto& data = json.at("data").as_object();
      // An empty error_field is itself an expectation: the failure must not be blamed on a
      // particular field.
      if (c.error_field.empty()) EXPECT_TRUE(data.empty()) << c.name << ": " << reply.body;
      else EXPECT_TRUE(data.contains(c.error_field)) << c.name << ": " << reply.body;
      continue;
    }
    std::string id(json.at("id").as_string());
    EXPECT_EQ(id.size(), 15u) << c.name;
    // npos means that no character outside lowercase letters and digits was found in the generated
    // id.
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << c.name;
    if (c.collection == "members") {
      // Derives the expected flag from the body sent: false for the guest member g1, true for g3,
      // created by a manager.
      EXPECT_EQ(json.at("verified").as_bool(), c.body.find("\"verified\":true") != std::string::npos) << c.name;
    }
  }
}

// The "views+" modifier adds to the stored number. If the server read the old value and wrote the
// sum in separate, unguarded steps, two requests could start from the same number and one addition
// would be lost.
TEST_F(RecordsApiTest, ConcurrentModifierUpdatesAllCount) {
  std::string root = Login("_superusers", "root@example.com", "root-password");
  const int kUpdates = 16;
  std::vector<std::future<long>> updates;
  for (int i = 0; i < kUpdates; ++i) {
    // The async policy forces real threads; without it the calls might be deferred and run one
    // after another in get(). Capturing by reference works because the futures are destroyed
    // before the token and wait for their threads when they go.
    updates.push_back(std::async(std::launch::async, [&] {
      return Call(port(), "PATCH", "/api/collections/posts/records/p1aaaaaaaaaaaaa", R"({"views+":1})", root).status;
    }));
  }
  // Waiting for all replies here ensures that the view below sees the final number.
  for (auto& update : updates) EXPECT_EQ(update.get(), 200) << backend_->output();
  auto view = Call(port(), "GET", "/api/collections/posts/records/p1aaaaaaaaaaaaa");
  // The seed gives this post 1 view, so 16 updates make 17. to_number is used because it accepts
  // an integral value in either number form, while as_int64 would throw on a double.
  EXPECT_EQ(view.Json().at("views").to_number<int64_t>(), 1 + kUpdates);
}

// Leaves Bob with a new password in the shared backend, so a test that runs later cannot log in
// with the seeded one.
TEST_F(RecordsApiTest, ChangingThePasswordRevokesTokens) {
  std::string bob = Login("users", "bob@example.com", "bob-password");
  // Shows that the token works before the change, so that the later 404 can be put down to the
  // change.
  ASSERT_EQ(Call(port(), "GET", "/api/collections/users/records/bobaaaaaaaaaaaa", "", bob).status, 200);
  auto changed = Call(port(), "PATCH", "/api/collections/users/records/bobaaaaaaaaaaaa",
                      R"({"password":"bob-new-password","passwordConfirm":"bob-new-password",
                          "oldPassword":"bob-password"})",
                      bob);
  ASSERT_EQ(changed.status, 200) << changed.body;
  // The old token no longer counts as Bob, so his record is hidden as it would be from a guest:
  // 404, not an authentication error.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/users/records/bobaaaaaaaaaaaa", "", bob).status, 404);
  EXPECT_FALSE(Login("users", "bob@example.com", "bob-new-password").empty());
}

}  // namespace
}  // namespace orvell::testing
