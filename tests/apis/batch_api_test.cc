// The batch API of the real backend over HTTP (libcurl): results and
// failures, rules and identities of sub-requests, validation, limits,
// multipart files per sub-request and the timeout. Batching is switched on
// through the settings API, as a superuser would.

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"

namespace orvell::testing {
namespace {

// Only posts opens its rules to guests, listing included; counts on the other collections
// therefore go through the superuser's token. The tests lean on the fixed ids: keepaaaaaaaaaaa
// must exist for the upsert and the rollback check, goneaaaaaaaaaaa for the delete. The rules of
// headers and mine are written so that the status of a create alone tells what the server let the
// rule see.
constexpr const char* kSeed = R"({
  "collections": [
    {"name": "posts", "type": "base", "listRule": "", "viewRule": "", "createRule": "", "updateRule": "",
     "deleteRule": "",
     "fields": [{"name": "title", "type": "text", "required": true},
                {"name": "secret", "type": "text", "hidden": true}]},
    {"name": "locked", "type": "base", "createRule": "title = 'allowed'",
     "fields": [{"name": "title", "type": "text"}]},
    {"name": "limited", "type": "base", "createRule": "", "fields": [{"name": "title", "type": "text"}]},
    {"name": "headers", "type": "base",
     "createRule": "@request.headers.x_forwarded_for = '' && @request.headers.x_custom = 'kept'",
     "fields": [{"name": "title", "type": "text"}]},
    {"name": "mine", "type": "base", "createRule": "@request.auth.id != '' && @request.context = 'batch'",
     "fields": [{"name": "title", "type": "text"}]}
  ],
  "records": {
    "users": [{"id": "annaaaaaaaaaaaa", "email": "ann@example.com", "password": "ann-password", "name": "Ann"}],
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "posts": [{"id": "keepaaaaaaaaaaa", "title": "kept"}, {"id": "goneaaaaaaaaaaa", "title": "doomed"}]
  }
})";

// Returns the token of a password login, or "" when the reply is not an object with a token, so a
// failed login shows up later as an empty string rather than as an exception here. The identity
// and password are pasted into the JSON unescaped and must hold no quotes or backslashes.
std::string Login(int port, const std::string& collection, const std::string& identity,
                  const std::string& password) {
  auto reply = Call(port, "POST", "/api/collections/" + collection + "/auth-with-password",
                    R"({"identity":")" + identity + R"(","password":")" + password + R"("})");
  auto json = reply.Json();
  return json.is_object() && json.as_object().contains("token") ? std::string(json.at("token").as_string()) : "";
}

// Replaces the batch settings through the settings API.
void ConfigureBatch(int port, const std::string& root, const std::string& batch) {
  // `batch` is pasted in as raw JSON, so it must be a complete object.
  auto patched = Call(port, "PATCH", "/api/settings", R"({"batch":)" + batch + "}", root);
  // A fatal assertion leaves only this helper: the calling test is marked as failed but goes on
  // with whatever settings were in force before.
  ASSERT_EQ(patched.status, 200) << patched.body;
}

// Follows object keys and gives JSON null as soon as one is absent or the value is not an object,
// so a reply of the wrong shape fails a comparison instead of throwing. Arrays are not entered;
// callers index them first. A key such as "2" in a path is an object key, not an array position.
// Null in the reply and an absent key look the same here.
boost::json::value Member(const boost::json::value& value, std::initializer_list<std::string_view> path) {
  const boost::json::value* at = &value;
  for (auto key : path) {
    if (!at->is_object() || !at->as_object().contains(key)) return nullptr;
    at = &at->as_object().at(key);
  }
  // Returns a copy, since callers pass temporaries such as reply.Json() that are gone after the
  // full expression.
  return *at;
}

std::string Batch(const boost::json::array& requests) {
  return boost::json::serialize(boost::json::object{{"requests", requests}});
}

// Builds one entry of the batch list. The body is included even when it is empty, as for DELETE
// and GET; callers add "headers" to the returned object where they need them.
boost::json::object Sub(std::string method, std::string url, boost::json::object body = {}) {
  return {{"method", std::move(method)}, {"url", std::move(url)}, {"body", std::move(body)}};
}

// All tests here share one server and its data, so records made by one test are still there in the
// next. That is why each test uses titles of its own for counting, and why the batch settings are
// put back before every test.
class BatchApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    backend_ = new ApiBackend(kSeed);
    // If the server did not start, this returns before the logins and root_ stays empty, which
    // SetUp then turns into a failure of each test without touching the port.
    ASSERT_EQ(backend_->error(), "");
    root_ = Login(backend_->port(), "_superusers", "root@example.com", "root-password");
    ann_ = Login(backend_->port(), "users", "ann@example.com", "ann-password");
  }
  static void TearDownTestSuite() {
    delete backend_;
    curl_global_cleanup();
  }
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    // Undoes what the previous test configured: some tests switch batching off, lower the body
    // limit or raise maxRequests. Tests that need other values call ConfigureBatch again in their
    // body.
    ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":3,"maxBodySize":0})");
  }

  int port() const { return backend_->port(); }
  // With the default empty token the batch is sent as a guest, which is what most tests here want.
  Reply Post(const std::string& body, const std::string& token = "") { return Call(port(), "POST", "/api/batch", body, token); }
  // How many posts have `title`, as the superuser sees them.
  int64_t Count(const std::string& collection, const std::string& title) {
    // The title goes into a single-quoted filter string and is then escaped for the URL, so a
    // title containing a single quote would break the filter.
    auto list = Call(port(), "GET",
                     "/api/collections/" + collection + "/records?filter=" + Escape("title = '" + title + "'"), "",
                     root_);
    EXPECT_EQ(list.status, 200) << list.body;
    // A failed listing gives -1 and not 0, because many callers expect 0 and would otherwise take
    // an error for proof that nothing was stored.
    return list.status == 200 ? list.Json().at("totalItems").as_int64() : -1;
  }

  static ApiBackend* backend_;
  static std::string root_;
  static std::string ann_;
};

ApiBackend* BatchApiTest::backend_ = nullptr;
std::string BatchApiTest::root_;
std::string BatchApiTest::ann_;

TEST_F(BatchApiTest, DisabledBatchesAreRefused) {
  ConfigureBatch(port(), root_, R"({"enabled":false,"maxRequests":50,"timeout":3,"maxBodySize":0})");
  // Sent as the superuser, so the 403 comes from the switch and not from a lack of rights.
  auto reply = Post(Batch({Sub("POST", "/api/collections/posts/records", {{"title", "never"}})}), root_);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(Member(reply.Json(), {"message"}), "Batch requests are not allowed.");
  EXPECT_EQ(Count("posts", "never"), 0);
}

TEST_F(BatchApiTest, ResultsComeInRequestOrder) {
  // The entries depend on each other: the PATCH changes the record the first entry creates, so it
  // works only if entries run in order and see the uncommitted work of earlier ones. The three
  // PUTs cover an id that exists, an id that is new and no id at all.
  auto reply = Post(Batch({
      Sub("POST", "/api/collections/posts/records?fields=id,title", {{"id", "newaaaaaaaaaaaa"}, {"title", "made"}}),
      Sub("PATCH", "/api/collections/posts/records/newaaaaaaaaaaaa", {{"title", "changed"}}),
      Sub("PUT", "/api/collections/posts/records", {{"id", "keepaaaaaaaaaaa"}, {"title", "upserted"}}),
      Sub("PUT", "/api/collections/posts/records", {{"id", "upsertnewaaaaaa"}, {"title", "upsert made"}}),
      Sub("PUT", "/api/collections/posts/records", {{"title", "upsert without id"}}),
      Sub("DELETE", "/api/collections/posts/records/goneaaaaaaaaaaa"),
  }));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto results = reply.Json().as_array();
  ASSERT_EQ(results.size(), 6u);
  // The whole body can be compared because the sub-request's own ?fields=id,title query trims it
  // to these two keys; this also shows that query strings of sub-requests are honoured.
  EXPECT_EQ(Member(results[0], {"body"}), boost::json::parse(R"({"id":"newaaaaaaaaaaaa","title":"made"})"));
  EXPECT_EQ(Member(results[1], {"body", "title"}), "changed");
  EXPECT_EQ(Member(results[2], {"body", "title"}), "upserted");
  EXPECT_EQ(Member(results[2], {"body", "id"}), "keepaaaaaaaaaaa");
  EXPECT_EQ(Member(results[3], {"body", "id"}), "upsertnewaaaaaa");
  EXPECT_EQ(Member(results[4], {"body", "title"}), "upsert without id");
  EXPECT_EQ(results[5], boost::json::parse(R"({"body":null,"status":204})"));
  // Stops at index 4, as the delete at index 5 answers 204 and was compared in full above.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Member(results[i], {"status"}), 200) << i;

  // Counted through separate requests after the batch, so these check what was committed and not
  // just what the reply claimed. One "upserted" record means the PUT changed keepaaaaaaaaaaa in
  // place.
  EXPECT_EQ(Count("posts", "changed"), 1);
  EXPECT_EQ(Count("posts", "upserted"), 1);
  EXPECT_EQ(Count("posts", "upsert made"), 1);
  EXPECT_EQ(Count("posts", "doomed"), 0);
}

TEST_F(BatchApiTest, TheFirstFailureRollsEverythingBack) {
  // Two entries that would succeed come before one that breaks the required title, so both a
  // create and a delete have to be undone.
  auto reply = Post(Batch({
      Sub("POST", "/api/collections/posts/records", {{"title", "rolled back 1"}}),
      Sub("DELETE", "/api/collections/posts/records/keepaaaaaaaaaaa"),
      Sub("POST", "/api/collections/posts/records", {{"title", ""}}),
  }));
  ASSERT_EQ(reply.status, 400) << reply.body;
  auto json = reply.Json();
  EXPECT_EQ(Member(json, {"message"}), "Batch transaction failed.");
  // Failures are keyed by the zero-based position as a string: the third entry is "2".
  auto item = Member(json, {"data", "requests", "2"});
  EXPECT_EQ(Member(item, {"code"}), "batch_request_failed");
  EXPECT_EQ(Member(item, {"message"}), "Batch request failed.");
  EXPECT_EQ(Member(item, {"response", "status"}), 400);
  EXPECT_EQ(Member(item, {"response", "message"}), "Failed to create record.");
  EXPECT_EQ(Member(item, {"response", "data", "title", "code"}), "validation_required");
  // Only the entry that failed is reported; the two undone ones before it are not listed.
  EXPECT_EQ(Member(json, {"data", "requests"}).as_object().size(), 1u);

  EXPECT_EQ(Count("posts", "rolled back 1"), 0);
  // The record can be read again, so the delete at position 1 was rolled back too.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/posts/records/keepaaaaaaaaaaa").status, 200);
}

TEST_F(BatchApiTest, SubRequestsPassTheSameRulesAsDirectOnes) {
  // A create rule the sub-request must pass, like a direct create.
  auto refused = Post(Batch({Sub("POST", "/api/collections/locked/records", {{"title", "denied"}})}));
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(Member(refused.Json(), {"data", "requests", "0", "response", "message"}), "Failed to create record.");
  auto allowed = Post(Batch({Sub("POST", "/api/collections/locked/records", {{"title", "allowed"}})}));
  EXPECT_EQ(allowed.status, 200) << allowed.body;

  // A hidden field a guest sends is dropped.
  auto hidden = Post(Batch({Sub("POST", "/api/collections/posts/records", {{"title", "with secret"}, {"secret", "x"}})}));
  ASSERT_EQ(hidden.status, 200) << hidden.body;
  std::string id(Member(hidden.Json().as_array()[0], {"body", "id"}).as_string());
  // Read as the superuser, because a hidden field would not show up in a guest's view. The value
  // is empty although "x" was sent, and the create itself was accepted.
  auto stored = Call(port(), "GET", "/api/collections/posts/records/" + id, "", root_);
  EXPECT_EQ(Member(stored.Json(), {"secret"}), "") << stored.body;

  // The batch caller's identity counts, not an Authorization header of a
  // sub-request; the rule sees the "batch" context.
  boost::json::object with_header = Sub("POST", "/api/collections/mine/records", {{"title", "by header"}});
  // The same sub-request is sent twice. With Ann's token only in its own headers the rule finds no
  // signed-in user and the batch fails; with her token on the outer request it passes.
  with_header["headers"] = boost::json::object{{"authorization", ann_}};
  auto guest = Post(Batch({with_header}));
  EXPECT_EQ(guest.status, 400) << guest.body;
  EXPECT_EQ(Count("mine", "by header"), 0);
  auto signed_in = Post(Batch({with_header}), ann_);
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  // Same user and same collection as the accepted batch, so the only part of the rule that can
  // fail is @request.context = 'batch'.
  auto direct = Call(port(), "POST", "/api/collections/mine/records", R"({"title":"direct"})", ann_);
  EXPECT_EQ(direct.status, 400) << "the rule admits batch sub-requests only";
}

TEST_F(BatchApiTest, SubRequestHeadersCannotChangeClientAddressOrFraming) {
  // The server is told to believe X-Forwarded-For, so that a value let through from a sub-request
  // would really count as the client address.
  ASSERT_EQ(Call(port(), "PATCH", "/api/settings", R"({"trustedProxy":{"headers":["X-Forwarded-For"]}})", root_).status,
            200);
  // Framing, host and proxy headers are dropped; other headers reach the rule.
  boost::json::object sub = Sub("POST", "/api/collections/headers/records", {{"title", "headers"}});
  // The 200 below proves two things at once, since the rule wants x_forwarded_for empty and
  // x_custom equal to 'kept'. The false content type and the length of 1 would spoil the reading
  // of the JSON body if they were applied.
  sub["headers"] = boost::json::object{
      {"x-forwarded-for", "203.0.113.9"}, {"X-Custom", "kept"}, {"Content-Type", "text/plain"},
      {"content-length", "1"}, {"Host", "elsewhere.example"}};
  auto reply = Post(Batch({sub}));
  EXPECT_EQ(reply.status, 200) << reply.body;

  // Collection rate limits see the batch caller's address in every
  // sub-request, whatever address a sub-request names.
  ASSERT_EQ(Call(port(), "PATCH", "/api/settings",
                 R"({"rateLimits":{"enabled":true,"rules":[{"label":"limited:create","maxRequests":1,"duration":60}]}})",
                 root_)
                .status,
            200);
  // The rule allows one create per 60 seconds for a client. The two entries name different
  // addresses: if those were believed, each would have an allowance of its own and both would
  // pass. Counted under the one real address, the second is over the limit and answers 429.
  boost::json::object first = Sub("POST", "/api/collections/limited/records", {{"title", "limited"}});
  first["headers"] = boost::json::object{{"X-Forwarded-For", "198.51.100.1"}};
  boost::json::object second = Sub("POST", "/api/collections/limited/records", {{"title", "limited"}});
  second["headers"] = boost::json::object{{"X-Forwarded-For", "198.51.100.2"}};
  auto limited = Post(Batch({first, second}));
  // The settings are restored before the results are checked, as a failed ASSERT below would
  // otherwise leave rate limiting and the proxy header on for the later tests.
  ASSERT_EQ(Call(port(), "PATCH", "/api/settings", R"({"rateLimits":{"enabled":false},"trustedProxy":{"headers":[]}})",
                 root_)
                .status,
            200);
  EXPECT_EQ(limited.status, 400) << limited.body;
  EXPECT_EQ(Member(limited.Json(), {"data", "requests", "1", "response", "status"}), 429) << limited.body;
  // Not even the first create, which was within the limit, is stored, because the 429 rolled the
  // batch back.
  EXPECT_EQ(Count("limited", "limited"), 0);
}

TEST_F(BatchApiTest, InvalidListsAreRefusedBeforeAnythingRuns) {
  boost::json::array many;
  // One more than the maxRequests of 50 set in SetUp.
  for (int i = 0; i < 51; ++i) many.push_back(Sub("POST", "/api/collections/posts/records", {{"title", "many"}}));
  // One refused body with the key path in the reply under which its error code is expected.
  // List-wide errors sit directly under "requests", errors of an entry under its position and
  // field.
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string_view> path;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"more than maxRequests", Batch(many), {"data", "requests", "code"}, "validation_length_too_long"},
      {"an empty list", Batch({}), {"data", "requests", "code"}, "validation_required"},
      {"no list", "{}", {"data", "requests", "code"}, "validation_required"},
      {"a lower-case method", Batch({Sub("post", "/api/collections/posts/records", {{"title", "many"}})}),
       {"data", "requests", "0", "method", "code"}, "validation_in_invalid"},
      {"an empty url", Batch({Sub("POST", "", {{"title", "many"}})}), {"data", "requests", "0", "url", "code"},
       "validation_required"},
      {"a too long url", Batch({Sub("POST", "/api/collections/posts/records?" + std::string(2000, 'a'))}),
       {"data", "requests", "0", "url", "code"}, "validation_length_too_long"},
  };
  for (const auto& test : cases) {
    auto reply = Post(test.body);
    EXPECT_EQ(reply.status, 400) << test.name << ": " << reply.body;
    auto json = reply.Json();
    EXPECT_EQ(Member(json, {"message"}), "Invalid batch request data.") << test.name;
    boost::json::value at = json;
    // Goes down one key at a time, because Member takes an initializer_list and that cannot be
    // made from a vector. An absent key turns `at` into null, which stays null to the end and
    // fails the comparison.
    for (auto key : test.path) at = Member(at, {key});
    EXPECT_EQ(at, boost::json::value(test.code)) << test.name << ": " << reply.body;
  }
  // The first case holds 51 creates that are valid one by one, so a count of 0 shows that the list
  // is checked before its entries run.
  EXPECT_EQ(Count("posts", "many"), 0);

  // A list of the wrong type fails while the body is being read and gets another message than the
  // validation errors above.
  auto unreadable = Post(R"({"requests":"not a list"})");
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(Member(unreadable.Json(), {"message"}), "Failed to read the submitted batch data.");
}

TEST_F(BatchApiTest, UnknownActionsFailUnderTheirPosition) {
  // GET is a valid method for the records route but not an action a batch can run. The error takes
  // the same form as that of a sub-request that ran and failed.
  auto first = Post(Batch({Sub("GET", "/api/collections/posts/records")}));
  ASSERT_EQ(first.status, 400) << first.body;
  EXPECT_EQ(Member(first.Json(), {"data", "requests", "0", "code"}), "batch_request_failed");
  EXPECT_EQ(Member(first.Json(), {"data", "requests", "0", "response", "status"}), 400);

  // With the unknown action in second place the create before it has to be undone, and the error
  // moves to "1".
  auto second = Post(Batch({Sub("POST", "/api/collections/posts/records", {{"title", "before get"}}),
                            Sub("GET", "/api/collections/posts/records/keepaaaaaaaaaaa")}));
  ASSERT_EQ(second.status, 400) << second.body;
  EXPECT_EQ(Member(second.Json(), {"data", "requests", "1", "code"}), "batch_request_failed") << second.body;
  EXPECT_EQ(Count("posts", "before get"), 0);
}

TEST_F(BatchApiTest, BodiesAboveTheBatchLimitAreRefused) {
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":3,"maxBodySize":300})");
  // The title alone has 400 characters, above the 300 bytes allowed for the body. The small batch
  // below comes to about 100 bytes and passes under the same limit.
  auto big = Post(Batch({Sub("POST", "/api/collections/posts/records", {{"title", std::string(400, 'b')}})}));
  EXPECT_EQ(big.status, 413) << big.body;
  EXPECT_EQ(Member(big.Json(), {"message"}), "Request entity too large.");
  auto small = Post(Batch({Sub("POST", "/api/collections/posts/records", {{"title", "small"}})}));
  EXPECT_EQ(small.status, 200) << small.body;
}

TEST_F(BatchApiTest, ALargeConfiguredMaximumRunsOnASizedStack) {
  // Tests the upper bound from both sides: 1001 is refused by the settings API, and 1000 is
  // accepted below and then used in full.
  auto capped = Call(port(), "PATCH", "/api/settings", R"({"batch":{"enabled":true,"maxRequests":1001,"timeout":30}})",
                     root_);
  EXPECT_EQ(capped.status, 400) << capped.body;
  EXPECT_EQ(Member(capped.Json(), {"data", "batch", "maxRequests", "code"}), "validation_max_less_equal_than_required");

  // The timeout is raised to 60 seconds so that a thousand creates in one transaction are not cut
  // off on a slow machine.
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":1000,"timeout":60,"maxBodySize":0})");
  boost::json::array requests;
  for (int i = 0; i < 1000; ++i) requests.push_back(Sub("POST", "/api/collections/posts/records", {{"title", "deep"}}));
  auto reply = Post(Batch(requests));
  // Only the start of the body is printed on failure, as a full reply would hold a thousand
  // records.
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  EXPECT_EQ(reply.Json().as_array().size(), 1000u);
  EXPECT_EQ(Count("posts", "deep"), 1000);
}


// A multipart batch: the JSON in "@jsonPayload" and files as (field name,
// file name, content).
struct FilePart {
  std::string field;
  std::string filename;
  std::string content;
};

// Posts the batch as a guest in multipart form. The status is written only when the transfer
// succeeds; otherwise the reply keeps its initial one, and the callers' status checks fail.
Reply PostMultipart(int port, const std::string& json, const std::vector<FilePart>& files) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* payload = curl_mime_addpart(mime);
  curl_mime_name(payload, "@jsonPayload");
  curl_mime_data(payload, json.c_str(), json.size());
  for (const auto& file : files) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, file.field.c_str());
    // Setting a file name is what makes the part a file upload; the payload part above has none
    // and is sent as a plain form field.
    curl_mime_filename(part, file.filename.c_str());
    curl_mime_data(part, file.content.c_str(), file.content.size());
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/batch";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // libcurl writes the response code through a pointer to long, so Reply::status must keep that
  // type.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle only refers to the mime structure, which therefore has to live until the transfer
  // is over.
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return reply;
}

// A server whose create hooks show the files a sub-request received and
// make a create slow (tests/apis/batch_test_server.cc).
class BatchHooksTest : public ::testing::Test {
 protected:
  // Starts another server program on the same seed. This fixture has no SetUp, so each test checks
  // root_ and sets the batch settings itself.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    backend_ = new ApiBackend(kSeed, "apis_batch_test_server");
    ASSERT_EQ(backend_->error(), "");
    root_ = Login(backend_->port(), "_superusers", "root@example.com", "root-password");
  }
  static void TearDownTestSuite() {
    delete backend_;
    curl_global_cleanup();
  }
  int port() const { return backend_->port(); }
  int64_t Count(const std::string& title) {
    // Needs no token, as the list rule of posts is open to guests.
    auto list = Call(port(), "GET", "/api/collections/posts/records?filter=" + Escape("title = '" + title + "'"));
    EXPECT_EQ(list.status, 200) << list.body;
    return list.status == 200 ? list.Json().at("totalItems").as_int64() : -1;
  }

  static ApiBackend* backend_;
  static std::string root_;
};

ApiBackend* BatchHooksTest::backend_ = nullptr;
std::string BatchHooksTest::root_;

TEST_F(BatchHooksTest, FilesGoToTheirOwnSubRequest) {
  ASSERT_FALSE(root_.empty());
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":3,"maxBodySize":0})");
  // The first entry gets its only input from a file, the second has a JSON value for document that
  // the files must replace, and the third must receive no file. The expected titles come from the
  // server's hook, which writes the files it saw into the title.
  std::string json = Batch({Sub("POST", "/api/collections/posts/records"),
                            Sub("POST", "/api/collections/posts/records", {{"document", "replaced"}}),
                            Sub("POST", "/api/collections/posts/records", {{"title", "no files"}})});
  // The parts are deliberately out of order and use both spellings, requests.1.document and
  // requests[0].document. Entry 1 gets two files, which keep their order in the form. Position 7
  // does not exist in a list of three, and its file is ignored without failing the batch.
  auto reply = PostMultipart(port(), json,
                             {{"requests.1.document", "one.txt", "second"},
                              {"requests[0].document", "zero.txt", "first"},
                              {"requests.1.document", "two.txt", "more"},
                              {"requests.7.document", "seven.txt", "nobody's"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto results = reply.Json().as_array();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(Member(results[0], {"body", "title"}), "file:zero.txt:first");
  EXPECT_EQ(Member(results[1], {"body", "title"}), "file:one.txt:second,file:two.txt:more");
  EXPECT_EQ(Member(results[2], {"body", "title"}), "no files");
}

TEST_F(BatchHooksTest, AClientThatGoesAwayStopsTheBatch) {
  ASSERT_FALSE(root_.empty());
  // With 30 seconds allowed, the timeout cannot be what ends the batch during this test; only the
  // closed connection can.
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":30,"maxBodySize":0})");
  std::string body = Batch({Sub("POST", "/api/collections/posts/records", {{"title", "abandoned 1"}}),
                            Sub("POST", "/api/collections/posts/records", {{"title", "slow"}}),
                            Sub("POST", "/api/collections/posts/records", {{"title", "abandoned 2"}})});
  // A bare socket is used because the test has to hang up in the middle of a request, without
  // waiting for an answer.
  int fd = ConnectLoopback(port());
  ASSERT_GE(fd, 0);
  std::string request = "POST /api/batch HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  // Leave while the slow create runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  close(fd);
  // The next batch waits for the write connection, so it runs once the
  // abandoned one has ended.
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":30,"maxBodySize":0})");
  auto next = Call(port(), "POST", "/api/batch",
                   Batch({Sub("POST", "/api/collections/posts/records", {{"title", "next"}})}));
  EXPECT_EQ(next.status, 200) << next.body;
  // This create had already run when the client left, so its absence shows a rollback and not
  // merely that the batch stopped early.
  EXPECT_EQ(Count("abandoned 1"), 0);
  EXPECT_EQ(Count("slow"), 0);
  EXPECT_EQ(Count("abandoned 2"), 0);
}

TEST_F(BatchHooksTest, ASubRequestRunningAtTheTimeoutStoresNothing) {
  ASSERT_FALSE(root_.empty());
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":1,"maxBodySize":0})");
  // The hook of the second create sleeps past the timeout, then saves.
  auto reply = Call(port(), "POST", "/api/batch",
                    Batch({Sub("POST", "/api/collections/posts/records", {{"title", "before slow"}}),
                           Sub("POST", "/api/collections/posts/records", {{"title", "slow"}}),
                           Sub("POST", "/api/collections/posts/records", {{"title", "after slow"}})}));
  EXPECT_EQ(reply.status, 400) << reply.body;
  EXPECT_EQ(Member(reply.Json(), {"message"}), "Batch transaction failed.");
  // A timeout blames no entry: data is empty, unlike the failures that name a position under
  // "requests".
  EXPECT_EQ(Member(reply.Json(), {"data"}), boost::json::object());
  // The slow hook has finished by now (the answer waits for it); give any
  // late write a moment more anyway.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Count("before slow"), 0);
  EXPECT_EQ(Count("slow"), 0);
  EXPECT_EQ(Count("after slow"), 0);

  // The write connection is free again.
  ConfigureBatch(port(), root_, R"({"enabled":true,"maxRequests":50,"timeout":3,"maxBodySize":0})");
  // A batch that still held the transaction open would block this create; its success and the
  // count of 1 show that the server works normally after a timeout.
  auto later = Call(port(), "POST", "/api/batch",
                    Batch({Sub("POST", "/api/collections/posts/records", {{"title", "later"}})}));
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_EQ(Count("later"), 1);
}

}  // namespace
}  // namespace orvell::testing
