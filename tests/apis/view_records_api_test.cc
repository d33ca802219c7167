// The record API on view collections, against the real backend over HTTP:
// lists and single records come from the view under its rules, writes are
// refused.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"

namespace orvell::testing {
namespace {

// The three view counts lie on both sides of the rule in popular: 5 is hidden, 50 and 500 pass.
// The rule refers to a column that the view itself selects. Posts is listed ahead of the two views
// that query it.
constexpr const char* kSeed = R"({
  "collections": [
    {"name": "posts", "type": "base", "listRule": "", "viewRule": "",
     "fields": [{"name": "title", "type": "text"}, {"name": "views", "type": "number"}]},
    {"name": "popular", "type": "view", "listRule": "views > 10", "viewRule": "views > 10",
     "viewQuery": "SELECT p.id, p.title, p.views FROM posts p"},
    {"name": "titles_only", "type": "view", "viewQuery": "select id, title from posts"}
  ],
  "records": {
    "posts": [
      {"id": "p1aaaaaaaaaaaaa", "title": "first", "views": 5},
      {"id": "p2aaaaaaaaaaaaa", "title": "second", "views": 50},
      {"id": "p3aaaaaaaaaaaaa", "title": "third", "views": 500}
    ]
  }
})";

// The backend is shared by the tests of this suite. That works in any order because they only
// read, or send writes that must be refused.
class ViewRecordsApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    backend_ = new SeededBackend({kSeed});
    ASSERT_EQ(backend_->error(), "");
  }
  static void TearDownTestSuite() {
    delete backend_;
    curl_global_cleanup();
  }

  int port() const { return backend_->port(); }

  static SeededBackend* backend_;
};

SeededBackend* ViewRecordsApiTest::backend_ = nullptr;

TEST_F(ViewRecordsApiTest, ListsAndViewsUnderTheViewRules) {
  // The minus sign sorts downwards, so the post with 500 views comes first.
  auto list = Call(port(), "GET", "/api/collections/popular/records?sort=-views");
  ASSERT_EQ(list.status, 200) << list.body;
  auto json = list.Json();
  EXPECT_EQ(json.at("totalItems").as_int64(), 2) << list.body;
  auto items = json.at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("id").as_string(), "p3aaaaaaaaaaaaa");
  EXPECT_EQ(items[0].at("title").as_string(), "third");
  // Records carry the name of the view, not of the posts table their rows come from.
  EXPECT_EQ(items[0].at("collectionName").as_string(), "popular");

  // The caller's filter is applied on top of the list rule.
  auto filtered = Call(port(), "GET", "/api/collections/popular/records?filter=" + Escape("title = 'second'"));
  ASSERT_EQ(filtered.status, 200) << filtered.body;
  EXPECT_EQ(filtered.Json().at("totalItems").as_int64(), 1);

  auto one = Call(port(), "GET", "/api/collections/popular/records/p2aaaaaaaaaaaaa");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.Json().at("views").as_int64(), 50);
  // This row exists in posts and in the view's query, but its 5 views fail the rule.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/popular/records/p1aaaaaaaaaaaaa").status, 404)
      << "the view rule hides it";

  auto closed = Call(port(), "GET", "/api/collections/titles_only/records");
  EXPECT_EQ(closed.status, 403) << "a view without rules is for superusers only";
}

// The record named by the update and the delete is one that guests can view, so the 400 is about
// the collection's type and not about a record they cannot see.
TEST_F(ViewRecordsApiTest, RefusesWrites) {
  struct Case {
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {"POST", "/api/collections/popular/records"},
      {"PATCH", "/api/collections/popular/records/p2aaaaaaaaaaaaa"},
      {"DELETE", "/api/collections/popular/records/p2aaaaaaaaaaaaa"},
  };
  for (const auto& c : cases) {
    // The same body goes with all three methods, including the delete.
    auto reply = Call(port(), c.method, c.path, R"({"title":"changed"})");
    EXPECT_EQ(reply.status, 400) << c.method << ": " << reply.body;
    EXPECT_EQ(reply.Json().at("message").as_string(), "Unsupported collection type.") << c.method;
  }
  // Reads the underlying collection to show that nothing got through. Sorted upwards by views (5,
  // 50, 500), index 1 is the record the refused requests were aimed at, and its title is
  // unchanged.
  auto list = Call(port(), "GET", "/api/collections/posts/records?sort=views");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Json().at("totalItems").as_int64(), 3);
  EXPECT_EQ(list.Json().at("items").as_array()[1].at("title").as_string(), "second");
}

}  // namespace
}  // namespace orvell::testing
