// The settings, SQL console and health routes of the real backend over HTTP,
// on a data directory set up the way a user would: the first superuser made
// with the superuser command, everything else through the API.

#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"

namespace orvell::testing {
namespace {

// Each test starts a backend that holds one superuser and nothing else of its own, so settings,
// tables and rate limits changed in one test do not reach another. Requests go through Call; root_
// is the token for those that need a superuser.
class SettingsSqlApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    backend_ = std::make_unique<ApiBackend>(
        R"({"records": {"_superusers": [{"email": "root@example.com", "password": "root-password-1"}]}})");
    // Stops before the token is read, and googletest then skips the test body.
    ASSERT_EQ(backend_->error(), "");
    root_ = backend_->root_token();
  }
  void TearDown() override { curl_global_cleanup(); }

  // Returns an empty string when the answer has no token. The email and password are put into the
  // JSON as they are, so they must not contain quotes or backslashes.
  std::string Login(const std::string& collection, const std::string& email, const std::string& password) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/auth-with-password",
                      R"({"identity":")" + email + R"(","password":")" + password + R"("})");
    auto json = reply.Json();
    if (!json.is_object() || !json.as_object().contains("token")) return "";
    return std::string(json.at("token").as_string());
  }
  // A user of the default "users" collection, signed up as anyone can.
  std::string UserToken() {
    // Sent without a token, as a sign-up is. The email is fixed, so a test can call this only once
    // on its backend.
    auto made = Call(port(), "POST", "/api/collections/users/records",
                     R"({"email":"ann@example.com","password":"ann-password","passwordConfirm":"ann-password"})");
    EXPECT_EQ(made.status, 200) << made.body;
    return Login("users", "ann@example.com", "ann-password");
  }
  // Runs one query as the superuser. The query is serialized as JSON, so quotes and line breaks in
  // it need no care from the caller. The status is left to the caller, as many queries here are
  // meant to fail.
  Reply Sql(const std::string& query) {
    return Call(port(), "POST", "/api/sql", boost::json::serialize(boost::json::object{{"query", query}}), root_);
  }
  int port() const { return backend_->port(); }

  std::unique_ptr<ApiBackend> backend_;
  // The superuser's token, read once in SetUp.
  std::string root_;
};

TEST_F(SettingsSqlApiTest, SettingsAndSqlAreForSuperusersOnly) {
  std::string user = UserToken();
  ASSERT_FALSE(user.empty());
  struct Route {
    const char* method;
    const char* path;
  };
  // Every route gets the body "{}", which is not a complete request for most of them. That the
  // answers are still 401 and 403 shows that access is decided before the body is looked at. No
  // token gives 401; a valid token of an ordinary user gives 403.
  for (auto [method, path] : {Route{"GET", "/api/settings"}, Route{"PATCH", "/api/settings"},
                              Route{"POST", "/api/settings/test/s3"}, Route{"POST", "/api/settings/test/email"},
                              Route{"POST", "/api/settings/apple/generate-client-secret"},
                              Route{"POST", "/api/sql"}}) {
    auto guest = Call(port(), method, path, "{}");
    EXPECT_EQ(guest.status, 401) << method << " " << path;
    EXPECT_EQ(guest.Json().at("message").as_string(), "The request requires valid record authorization token.");
    auto other = Call(port(), method, path, "{}", user);
    EXPECT_EQ(other.status, 403) << method << " " << path;
    EXPECT_EQ(other.Json().at("message").as_string(), "The authorized record is not allowed to perform this action.");
  }
}

TEST_F(SettingsSqlApiTest, SettingsRoundTripKeepsSecretsOutOfAnswers) {
  auto patched = Call(port(), "PATCH", "/api/settings",
                      R"({"meta":{"appName":"Orchard"},
                          "smtp":{"enabled":true,"host":"mail.example.test","port":2525,"password":"smtp-secret"},
                          "s3":{"enabled":false,"secret":"s3-secret"},
                          "backups":{"s3":{"secret":"backup-secret"}}})",
                      root_);
  ASSERT_EQ(patched.status, 200) << patched.body;
  // The answer to the change itself and a later read are checked alike, since either could give a
  // secret away.
  for (const auto& answer : {patched, Call(port(), "GET", "/api/settings", "", root_)}) {
    auto json = answer.Json();
    EXPECT_EQ(json.at("meta").at("appName").as_string(), "Orchard");
    EXPECT_EQ(json.at("smtp").at("port").as_int64(), 2525);
    EXPECT_FALSE(json.at("smtp").as_object().contains("password")) << answer.body;
    EXPECT_FALSE(json.at("s3").as_object().contains("secret")) << answer.body;
    EXPECT_FALSE(json.at("backups").at("s3").as_object().contains("secret")) << answer.body;
    // Catches the key "secret" in any block, and also values that end in it, such as
    // "smtp-secret", because the closing quote is part of the search.
    EXPECT_EQ(answer.body.find("secret\""), std::string::npos) << answer.body;
  }
  // The secrets are stored: sending the masked form back keeps them.
  auto resent = Call(port(), "PATCH", "/api/settings", Call(port(), "GET", "/api/settings", "", root_).body, root_);
  ASSERT_EQ(resent.status, 200) << resent.body;
  // The API never shows the secrets, so the stored row is read through the SQL console instead.
  auto stored = Sql("SELECT value FROM _params WHERE id = 'settings'");
  ASSERT_EQ(stored.status, 200) << stored.body;
  std::string value(stored.Json().at("rows").at(0).at(0).as_string());
  EXPECT_NE(value.find("smtp-secret"), std::string::npos);
  EXPECT_NE(value.find("backup-secret"), std::string::npos);
}

TEST_F(SettingsSqlApiTest, InvalidSettingsAreRefusedAndChangeNothing) {
  struct Case {
    const char* body;
    const char* message;
    // Null, like key and code, when the body cannot be loaded at all; the answer then names no
    // field to check.
    const char* block;
    const char* key;
    const char* code;
  };
  // Two kinds of failure with different messages. The first four bodies load but break a rule: a
  // limit of 0 counts as missing, and the SMTP host is required because the same body enables
  // SMTP. The last two have the wrong JSON type, a number for a name and an array for the whole,
  // and fail on loading.
  const Case cases[] = {
      {R"({"meta":{"appName":""}})", "An error occurred while saving the new settings.", "meta", "appName",
       "validation_required"},
      {R"({"meta":{"accentColor":"#fff"}})", "An error occurred while saving the new settings.", "meta", "accentColor",
       "validation_length_invalid"},
      {R"({"batch":{"enabled":true,"maxRequests":0}})", "An error occurred while saving the new settings.", "batch",
       "maxRequests", "validation_required"},
      {R"({"smtp":{"enabled":true,"host":""}})", "An error occurred while saving the new settings.", "smtp", "host",
       "validation_required"},
      {R"({"meta":{"appName":5}})", "An error occurred while loading the submitted data.", nullptr, nullptr, nullptr},
      {R"([1,2])", "An error occurred while loading the submitted data.", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto reply = Call(port(), "PATCH", "/api/settings", c.body, root_);
    EXPECT_EQ(reply.status, 400) << c.body << ": " << reply.body;
    auto json = reply.Json();
    EXPECT_EQ(json.at("message").as_string(), c.message) << c.body;
    if (c.block != nullptr) {
      EXPECT_EQ(json.at("data").at(c.block).at(c.key).at("code").as_string(), c.code) << reply.body;
    }
  }
  // One refused body had "enabled": true beside its bad maxRequests. Batch is still off
  // afterwards, so a refused change is not applied in part.
  auto now = Call(port(), "GET", "/api/settings", "", root_).Json();
  EXPECT_EQ(now.at("meta").at("appName").as_string(), "Acme");
  EXPECT_FALSE(now.at("batch").at("enabled").as_bool());
}

TEST_F(SettingsSqlApiTest, ChangedRateLimitsTakeEffectAtOnce) {
  // Two requests in 60 seconds are allowed, so the third one below gets 429. The server is not
  // restarted in between.
  auto patched = Call(port(), "PATCH", "/api/settings",
                      R"({"rateLimits":{"enabled":true,"rules":[{"label":"/api/health","maxRequests":2,"duration":60}]}})",
                      root_);
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(Call(port(), "GET", "/api/health").status, 200);
  EXPECT_EQ(Call(port(), "GET", "/api/health").status, 200);
  EXPECT_EQ(Call(port(), "GET", "/api/health").status, 429);
}

TEST_F(SettingsSqlApiTest, ConfigurationTestsAnswerClearly) {
  // An unknown filesystem name fails validation of the field, while "storage" is a known name and
  // fails only because S3 is off. The two messages keep these cases apart.
  auto s3 = Call(port(), "POST", "/api/settings/test/s3", R"({"filesystem":"nowhere"})", root_);
  EXPECT_EQ(s3.status, 400);
  EXPECT_EQ(s3.Json().at("message").as_string(), "Failed to test the S3 filesystem.");
  EXPECT_EQ(s3.Json().at("data").at("filesystem").at("code").as_string(), "validation_in_invalid");
  auto off = Call(port(), "POST", "/api/settings/test/s3", R"({"filesystem":"storage"})", root_);
  EXPECT_EQ(off.status, 400);
  EXPECT_NE(off.Json().at("message").as_string().find("S3 storage filesystem is not enabled"), std::string::npos);

  // Three wrong fields in one request: each gets its own code, so validation does not stop at the
  // first.
  auto email = Call(port(), "POST", "/api/settings/test/email", R"({"email":"x","template":"nope","collection":"users2"})",
                    root_);
  EXPECT_EQ(email.status, 400);
  auto data = email.Json().at("data");
  EXPECT_EQ(data.at("email").at("code").as_string(), "validation_is_email");
  EXPECT_EQ(data.at("template").at("code").as_string(), "validation_in_invalid");
  EXPECT_EQ(data.at("collection").at("code").as_string(), "validation_invalid_auth_collection");
  // A delivery failure (nothing listens on port 1) is shown to the superuser.
  ASSERT_EQ(Call(port(), "PATCH", "/api/settings", R"({"smtp":{"enabled":true,"host":"127.0.0.1","port":1}})", root_)
                .status,
            200);
  auto unsent = Call(port(), "POST", "/api/settings/test/email", R"({"email":"a@example.com","template":"otp"})", root_);
  EXPECT_EQ(unsent.status, 400);
  // Position 0 means that the message begins with this text; the raw error of the connection
  // follows after the line break.
  EXPECT_EQ(std::string(unsent.Json().at("message").as_string()).find("Failed to send the test email. Raw error: \n"),
            0u)
      << unsent.body;
}

TEST_F(SettingsSqlApiTest, SqlConsoleRunsReadsAndWritesWhereTheyBelong) {
  auto one = Sql("select 1 as one");
  ASSERT_EQ(one.status, 200) << one.body;
  auto json = one.Json();
  EXPECT_EQ(json.at("columns").at(0).at("name").as_string(), "one");
  // Values come back as text: the integer 1 is the string "1".
  EXPECT_EQ(boost::json::serialize(json.at("rows")), R"([["1"]])");
  EXPECT_EQ(json.at("affectedRows").as_int64(), 0);

  ASSERT_EQ(Sql("CREATE TABLE notes (id TEXT PRIMARY KEY NOT NULL, body TEXT)").status, 200);
  auto inserted = Sql("INSERT INTO notes (id, body) VALUES ('a', 'x'), ('b', NULL), ('c', 'z')");
  EXPECT_EQ(inserted.Json().at("affectedRows").as_int64(), 3) << inserted.body;
  auto listed = Sql("SELECT id, body FROM notes ORDER BY id");
  // NULL is the exception to values as text: it arrives as a JSON null and so differs from an
  // empty string.
  EXPECT_EQ(boost::json::serialize(listed.Json().at("rows")), R"([["a","x"],["b",null],["c","z"]])");
  // Follows from the NOT NULL in the table definition above, since id is read straight from its
  // column.
  EXPECT_FALSE(listed.Json().at("columns").at(0).at("nullable").as_bool());
  EXPECT_EQ(listed.Json().at("columns").at(1).at("type").as_string(), "TEXT");

  // Writes that do not start with a write keyword still run as writes.
  auto with_delete = Sql("WITH gone AS (SELECT 'a') DELETE FROM notes WHERE id IN gone");
  ASSERT_EQ(with_delete.status, 200) << with_delete.body;
  EXPECT_EQ(with_delete.Json().at("affectedRows").as_int64(), 1);
  auto commented = Sql("/* tidy */ DELETE FROM notes WHERE id = 'b'");
  EXPECT_EQ(commented.Json().at("affectedRows").as_int64(), 1) << commented.body;
  EXPECT_EQ(Sql("PRAGMA user_version = 7").status, 200);
  EXPECT_EQ(boost::json::serialize(Sql("PRAGMA user_version").Json().at("rows")), R"([["7"]])");
  // A write that also yields rows: the deleted id has to come back like the result of a read.
  auto returning = Sql("DELETE FROM notes RETURNING id");
  EXPECT_EQ(boost::json::serialize(returning.Json().at("rows")), R"([["c"]])") << returning.body;

  // Transaction control and attached databases would outlive the request on
  // a pooled connection; several statements and over-long text are refused.
  for (const char* refused : {"BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT x", "RELEASE x",
                              "ATTACH ':memory:' AS other", "DETACH other", "SELECT 1; DELETE FROM _params", "  ",
                              "SELECT * FROM missing"}) {
    auto reply = Sql(refused);
    EXPECT_EQ(reply.status, 400) << refused << ": " << reply.body;
    EXPECT_TRUE(reply.Json().at("message").as_string().starts_with("Failed to execute query. Raw error:")) << reply.body;
  }
  // 8 + 6000 + 1 = 6009 characters. This is refused as an invalid "query" field, with a code of
  // its own, and not as a failed execution.
  auto too_long = Sql("SELECT '" + std::string(6000, 'x') + "'");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.Json().at("data").at("query").at("code").as_string(), "validation_length_too_long");
  // Counts a table that one refused text tried to empty, and shows that the refused transaction
  // statements left the connections usable.
  EXPECT_EQ(Sql("SELECT count(*) FROM _params").status, 200) << "the server still serves";
}

TEST_F(SettingsSqlApiTest, SqlConsoleKeepsAtMostAThousandRows) {
  // Yields 5000 rows without needing a table. The surplus is cut off quietly: the answer is 200
  // with the first 1000 rows, not an error.
  auto many = Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) SELECT i FROM n");
  ASSERT_EQ(many.status, 200) << many.body.substr(0, 300);
  EXPECT_EQ(many.Json().at("rows").as_array().size(), 1000u);
}

TEST_F(SettingsSqlApiTest, HealthShowsDetailsToSuperusersOnly) {
  auto guest = Call(port(), "GET", "/api/health");
  EXPECT_EQ(guest.status, 200);
  // Compared as a whole text, so the order of the keys counts too; for a guest "data" is there but
  // empty.
  EXPECT_EQ(boost::json::serialize(guest.Json()), R"({"message":"API is healthy.","code":200,"data":{}})");
  auto root = Call(port(), "GET", "/api/health", "", root_, {"Fly-Client-IP: 10.1.2.3"});
  auto data = root.Json().at("data");
  EXPECT_TRUE(data.at("canBackup").as_bool());
  EXPECT_EQ(data.at("realIP").as_string(), "127.0.0.1");
  EXPECT_EQ(data.at("possibleProxyHeader").as_string(), "Fly-Client-IP");
}

TEST_F(SettingsSqlApiTest, EmptyBadRequestMessagesCarryTheDefault) {
  // Each query is wrong in its own way: an unclosed filter, an unknown sort field, nine sort
  // terms, a page that is no number and a fractional perPage. The answer is the same general text
  // for all of them, even to a superuser.
  for (const char* query : {"?filter=(((", "?sort=nope", "?sort=id,id,id,id,id,id,id,id,id", "?page=x",
                            "?perPage=1.5"}) {
    auto reply = Call(port(), "GET", std::string("/api/collections/users/records") + query, "", root_);
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_EQ(reply.Json().at("message").as_string(), "Something went wrong while processing your request.") << query;
  }
}

}  // namespace
}  // namespace orvell::testing
