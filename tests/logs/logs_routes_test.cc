// The logs routes and the activity logger, run in-process through the
// router against a bootstrapped application.

#include <chrono>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "apis/activity_logger.h"
#include "apis/logs_routes.h"
#include "core/base_app.h"
#include "hook/events.h"
#include "router/router_test_support.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

using namespace std::chrono_literals;
using router::testing::MakeRequest;
using router::testing::RecordingWriter;

// Stands in for the superuser guard: "X-Test-Auth: superuser" passes, any
// other value is another collection, none is a guest.
router::Handler<RequestEvent> TestGuard() {
  // A missing header is checked first and gives 401; a value other than "superuser" gives 403.
  // Only then does Next pass the request on to the route.
  return {[](RequestEvent& event) -> router::HandlerResult {
            std::string_view auth = event.request().headers.Get("X-Test-Auth");
            if (auth.empty())
              return std::unexpected(router::NewUnauthorizedError("The request requires valid record authorization token."));
            if (auth != "superuser")
              return std::unexpected(
                  router::NewForbiddenError("The authorized record is not allowed to perform this action."));
            return event.Next();
          },
          "testGuard", 0};
}

// Each test gets its own temporary directory, application and router. SetUp turns the router into
// handler_, and the tests call that handler directly, without a socket.
class LogsRoutesTest : public ::testing::Test {
 public:
  // The order matters: the application is bootstrapped before anything refers to it, and the
  // middlewares and routes are bound before BuildMux produces the handler. A failed assertion here
  // makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    BaseAppConfig config;
    config.data_dir = (dir_ / "kl_data").string();
    app_ = std::make_unique<BaseApp>(config);
    ASSERT_TRUE(app_->Bootstrap());
    // Runs for each request and ties the new event to this fixture's application.
    router_ = std::make_unique<router::Router<RequestEvent>>([this](http::Request& request, http::ResponseWriter& writer) {
      return router::Router<RequestEvent>::Created{std::make_unique<RequestEvent>(request, writer, *app_), nullptr};
    });
    router_->Bind(ActivityLogger());
    // "X-Test-Record: <id>" authenticates the request as that users record.
    router_->Bind({[this](RequestEvent& event) -> router::HandlerResult {
                     std::string_view id = event.request().headers.Get("X-Test-Record");
                     if (!id.empty()) {
                       // Relies on bootstrap having created the "users" collection; a failed
                       // lookup becomes an API error instead of a silent guest request.
                       auto users = app_->FindCachedCollectionByNameOrId("users");
                       if (!users) return std::unexpected(router::ApiError(users.error()));
                       // The record exists in memory only and is not saved, which is enough for
                       // the logger to read its collection and id.
                       event.auth = Record::New(*users);
                       event.auth->set_id(std::string(id));
                     }
                     return event.Next();
                   },
                   "testAuthRecord", -1020});
    auto& api = router_->Group("/api");
    BindLogsRoutes(api, TestGuard());
    // One route that fails and one that succeeds, so the activity logger can be checked for both
    // outcomes.
    api.GET("/fail", [](RequestEvent& event) -> router::HandlerResult {
      return std::unexpected(event.BadRequestError("Nope.", boost::json::object{}));
    });
    api.GET("/ok", [](RequestEvent& event) { return event.JSON(200, boost::json::object{{"ok", true}}); });
    auto mux = router_->BuildMux();
    ASSERT_TRUE(mux);
    handler_ = std::move(*mux);
  }
  void TearDown() override {
    // SetUp may have stopped before the application was created.
    if (app_) (void)app_->ResetBootstrapState();
  }

  // Passing an empty auth leaves the header out and so makes a guest request. The user agent is a
  // fixed text that the activity logger test looks for in the stored row.
  RecordingWriter Get(const std::string& target, const std::string& auth = "superuser") {
    auto request = MakeRequest("GET", target);
    if (!auth.empty()) request.headers.Add("X-Test-Auth", auth);
    request.headers.Add("User-Agent", "logs-test");
    return router::testing::Serve(handler_, std::move(request));
  }

  // A body that is not valid JSON makes parse throw, which fails the test.
  boost::json::value Body(const RecordingWriter& writer) { return boost::json::parse(writer.body); }

  // Writes the row straight into the table, past the logger, so that a test can choose the id,
  // time and level. The data argument is JSON text. A failed assertion in here leaves this helper
  // but not the test that called it.
  void Insert(const std::string& id, const std::string& created, int level, const std::string& message,
              const std::string& data) {
    auto done = app_->AuxDB()
                    .NewQuery("INSERT INTO {{_logs}} (id, level, message, data, created) VALUES ({:id}, {:level}, "
                              "{:message}, {:data}, {:created})")
                    .Bind({{"id", DbValue(id)},
                           {"level", DbValue(int64_t{level})},
                           {"message", DbValue(message)},
                           {"data", DbValue(data)},
                           {"created", DbValue(created)}})
                    .Execute();
    ASSERT_TRUE(done) << done.error().message();
  }

  // Stores what the activity logger handed over (its tasks run beside the
  // request, so wait for them).
  int64_t FlushAndCount(const std::string& where, int64_t expected) {
    int64_t count = -1;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      // Triggering the terminate hook makes the stored logger write its batch without ending the
      // application. It is repeated each round because an entry may be handed over after the
      // previous flush.
      TerminateEvent event;
      event.app = app_.get();
      (void)app_->Hooks().OnTerminate().Trigger(event);
      // The condition is pasted into the SQL as it stands, so it must be complete; "1=1" counts
      // the whole table.
      auto rows = app_->AuxDB().NewQuery("SELECT count(*) FROM {{_logs}} WHERE " + where).Column();
      // A failed query gives -1, so it cannot pass for a count of zero. Column returns text, hence
      // the conversion.
      count = rows && !rows->empty() ? std::stoll((*rows)[0]) : -1;
      if (count == expected) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // After a timeout this is the last count seen, so the caller's assertion prints the real
    // number.
    return count;
  }

  // Members are destroyed in reverse order, so the handler and router go before the application
  // they refer to, and the directory goes last.
  testing::TempDir dir_;
  std::unique_ptr<BaseApp> app_;
  std::unique_ptr<router::Router<RequestEvent>> router_;
  http::Handler handler_;
};

TEST_F(LogsRoutesTest, GuardAnswersForGuestsAndOtherCollections) {
  auto guest = Get("/api/logs", "");
  EXPECT_EQ(guest.status, 401) << guest.body;
  auto user = Get("/api/logs/stats", "users");
  EXPECT_EQ(user.status, 403) << user.body;
  // There is no entry "abc", yet the answer is 401 and not 404: the guard runs before the lookup.
  auto view = Get("/api/logs/abc", "");
  EXPECT_EQ(view.status, 401) << view.body;
}

TEST_F(LogsRoutesTest, ListPagesFiltersAndSortsIncludingDataPaths) {
  // Two rows share the auth value "users" and differ in status, so the filter and the sort on data
  // paths can each be seen in the result.
  Insert("a1", "2024-01-01 10:00:00.000Z", 0, "GET /a", R"({"auth":"users","status":200})");
  Insert("b2", "2024-01-01 11:00:00.000Z", 8, "GET /b", R"({"auth":"","status":500})");
  Insert("c3", "2024-01-01 12:00:00.000Z", 0, "GET /c", R"({"auth":"users","status":201})");

  auto all = Get("/api/logs");
  ASSERT_EQ(all.status, 200) << all.body;
  auto body = Body(all).as_object();
  // Without query parameters the list starts at page 1 with 30 entries a page.
  EXPECT_EQ(body.at("page").as_int64(), 1);
  EXPECT_EQ(body.at("perPage").as_int64(), 30);
  EXPECT_EQ(body.at("totalItems").as_int64(), 3);
  ASSERT_EQ(body.at("items").as_array().size(), 3u);
  const auto& first = body.at("items").as_array()[0].as_object();
  std::vector<std::string> keys;
  for (const auto& member : first) keys.emplace_back(member.key());
  // Comparing vectors also checks the order of the keys in the answer, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created", "data", "message", "level"}));

  // %3D is an encoded equals sign, so the filter reads data.auth='users' and drops b2. Sorting by
  // descending status then puts c3 (201) before a1 (200).
  auto filtered = Get("/api/logs?filter=" + std::string("data.auth%3D'users'") + "&sort=-data.status");
  ASSERT_EQ(filtered.status, 200) << filtered.body;
  auto items = Body(filtered).as_object().at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].as_object().at("id").as_string(), "c3");
  EXPECT_EQ(items[1].as_object().at("id").as_string(), "a1");

  // In ascending order the rows are a1, b2, c3; with one a page, page 2 holds b2 and there are 3
  // pages.
  auto paged = Get("/api/logs?perPage=1&page=2&sort=created");
  ASSERT_EQ(paged.status, 200) << paged.body;
  auto page = Body(paged).as_object();
  EXPECT_EQ(page.at("totalPages").as_int64(), 3);
  EXPECT_EQ(page.at("items").as_array()[0].as_object().at("id").as_string(), "b2");
}

TEST_F(LogsRoutesTest, ListRejectsFieldsOutsideTheAllowedPatterns) {
  // In turn: a hyphen in a data path, an unknown filter field, an unknown sort field and a page
  // that is not a number. They share one general message that does not say which part was refused.
  for (const std::string target : {"/api/logs?filter=data.a-b%3D1", "/api/logs?filter=unknown%3D1",
                                   "/api/logs?sort=secret", "/api/logs?page=x"}) {
    auto answer = Get(target);
    EXPECT_EQ(answer.status, 400) << target;
    EXPECT_NE(answer.body.find("Something went wrong while processing your request."), std::string::npos)
        << target << answer.body;
  }
}

TEST_F(LogsRoutesTest, StatsAnswerAListAndRejectBadFilters) {
  auto empty = Get("/api/logs/stats");
  ASSERT_EQ(empty.status, 200) << empty.body;
  // No rows still give an empty JSON array, not null.
  EXPECT_EQ(empty.body, "[]\n");

  // Both rows fall in the same hour. The filter level>0 (%3E is the greater-than sign) drops a1,
  // so b2 from 10:55 is counted alone under 10:00; without the filter the total would be 2.
  Insert("a1", "2024-01-01 10:05:00.000Z", 0, "a", "{}");
  Insert("b2", "2024-01-01 10:55:00.000Z", 8, "b", "{}");
  auto filtered = Get("/api/logs/stats?filter=level%3E0");
  ASSERT_EQ(filtered.status, 200) << filtered.body;
  EXPECT_EQ(filtered.body, "[{\"date\":\"2024-01-01 10:00:00.000Z\",\"total\":1}]\n");

  auto bad = Get("/api/logs/stats?filter=unknown%3D1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find("Invalid filter format."), std::string::npos) << bad.body;
}

TEST_F(LogsRoutesTest, ViewFindsOneEntryOrAnswers404) {
  // The data is stored as text but comes back as a nested object, not as a quoted string.
  Insert("a1", "2024-01-01 10:05:00.000Z", 4, "hello", R"({"k":"v"})");
  auto found = Get("/api/logs/a1");
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.body,
            "{\"id\":\"a1\",\"created\":\"2024-01-01 10:05:00.000Z\",\"data\":{\"k\":\"v\"},\"message\":\"hello\","
            "\"level\":4}\n");
  auto missing = Get("/api/logs/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("The requested resource wasn't found."), std::string::npos) << missing.body;
}

TEST_F(LogsRoutesTest, ActivityLoggerRecordsRequestsButNotSuccessfulLogsCalls) {
  // %41 is an encoded "A". The stored message shows it decoded while the url field keeps it as
  // sent, which the query below checks.
  ASSERT_EQ(Get("/api/ok?x=%41").status, 200);
  ASSERT_EQ(Get("/api/fail").status, 400);
  ASSERT_EQ(Get("/api/logs/stats").status, 200);  // skipped: successful logs call
  ASSERT_EQ(Get("/api/logs", "").status, 401);    // failures are still logged

  // Four requests were made and one is skipped. Waiting for the full count first means the
  // narrower queries below find their rows in place.
  EXPECT_EQ(FlushAndCount("1=1", 3), 3);
  // With the default settings the remote address is stored but the auth id is not, even as an
  // empty value.
  EXPECT_EQ(FlushAndCount("message = 'GET /api/ok?x=A' AND level = 0 AND json_extract(data, '$.status') = 200 "
                          "AND json_extract(data, '$.url') = '/api/ok?x=%41' AND json_extract(data, '$.type') = "
                          "'request' AND json_extract(data, '$.userAgent') = 'logs-test' AND "
                          "json_extract(data, '$.remoteIP') = '127.0.0.1' AND json_extract(data, '$.authId') IS NULL "
                          "AND json_type(data, '$.execTime') = 'real'",
                          1),
            1);
  // A failed request is stored at level 8 with the message of its API error.
  EXPECT_EQ(FlushAndCount("message = 'GET /api/fail' AND level = 8 AND json_extract(data, '$.status') = 400 AND "
                          "json_extract(data, '$.error') = 'Nope.'",
                          1),
            1);
  EXPECT_EQ(FlushAndCount("message = 'GET /api/logs' AND json_extract(data, '$.status') = 401", 1), 1);
}

TEST_F(LogsRoutesTest, ActivityLoggerFollowsTheLogsSettings) {
  // Get returns a record that is changed here and takes effect once it is passed to Set; the same
  // record is changed again further down.
  auto record = app_->Settings().Get();
  record.logs.log_ip = false;
  record.logs.log_auth_id = true;
  app_->Settings().Set(record);
  ASSERT_EQ(Get("/api/ok").status, 200);
  // With log_ip off both address fields are absent. With log_auth_id on the field is text even for
  // this request, which has no auth record.
  EXPECT_EQ(FlushAndCount("json_extract(data, '$.remoteIP') IS NULL AND json_extract(data, '$.userIP') IS NULL AND "
                          "json_type(data, '$.authId') = 'text'",
                          1),
            1);

  // Built by hand because Get has no way to add the X-Test-Record header. The log then holds the
  // collection name as auth and the record id as authId.
  auto request = MakeRequest("GET", "/api/ok");
  request.headers.Add("X-Test-Record", "u1234");
  ASSERT_EQ(router::testing::Serve(handler_, std::move(request)).status, 200);
  EXPECT_EQ(FlushAndCount("json_extract(data, '$.auth') = 'users' AND json_extract(data, '$.authId') = 'u1234'", 1), 1);

  // Zero days of retention turns the activity log off altogether.
  record.logs.max_days = 0;
  app_->Settings().Set(record);
  ASSERT_EQ(Get("/api/fail").status, 400);
  // An expected count of 0 would be met at once, so this gives an unwanted entry time to be handed
  // over first.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(FlushAndCount("message = 'GET /api/fail'", 0), 0);
}

}  // namespace
}  // namespace orvell
