// The crons routes and the dashboard route of the real backend over HTTP.

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

// Gives each test its own temporary directory, seeded accounts and running backend. Members are
// destroyed in reverse order, so server_ goes before the directory its data lives in.
class AdminRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::filesystem::create_directories(dir_ / "kl_dashboard/assets");
    std::ofstream((dir_ / "kl_dashboard/index.html").string()) << "<!doctype html><title>dashboard</title>";
    std::ofstream((dir_ / "kl_dashboard/assets/app.js").string()) << std::string(4000, 'x');
    // Lies one level above the dashboard files, exactly where the climbing paths of the dashboard
    // test point.
    std::ofstream((dir_ / "secret.txt").string()) << "outside";
    std::ofstream((dir_ / "seed.json").string())
        << R"({"records": {"_superusers": [{"email": "root@example.com", "password": "root-password"}],
              "users": [{"email": "ann@example.com", "password": "ann-password"}]}})";
    std::string data = (dir_ / "kl_data").string();
    auto seeded = RunProcess({std::string(ORVELL_BIN_DIR) + "/orvell-seed", data, (dir_ / "seed.json").string()});
    // When this fails, server_ stays null; GoogleTest skips the test body after a fatal failure in
    // SetUp, so port() is not called on it.
    ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
    // Port 0 lets the system pick a free port, and server_->port() gives the one in use.
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
        std::string(ORVELL_BIN_DIR) + "/orvell-backend", "--dir", data, "serve", "--http", "127.0.0.1:0"});
    ASSERT_NE(server_->port(), 0) << server_->output();
  }
  void TearDown() override { curl_global_cleanup(); }

  // The arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
  // A reply without a token makes at() throw, which fails the test.
  std::string Login(const std::string& collection, const std::string& email, const std::string& password) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/auth-with-password",
                      R"({"identity":")" + email + R"(","password":")" + password + R"("})");
    return std::string(reply.Json().at("token").as_string());
  }
  int port() const { return server_->port(); }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(AdminRoutesTest, CronsAreForSuperusersOnly) {
  // No token gives 401 and an ordinary user's token 403, which separates "not signed in" from "not
  // allowed".
  EXPECT_EQ(Call(port(), "GET", "/api/crons").status, 401);
  EXPECT_EQ(Call(port(), "GET", "/api/crons", "", Login("users", "ann@example.com", "ann-password")).status, 403);
  std::string root = Login("_superusers", "root@example.com", "root-password");
  auto list = Call(port(), "GET", "/api/crons", "", root);
  ASSERT_EQ(list.status, 200) << list.body;
  bool found = false;
  // Kept in a named value because as_array returns a reference into it; looping over a temporary's
  // array would leave that reference dangling.
  boost::json::value jobs = list.Json();
  for (const auto& job : jobs.as_array()) {
    // Takes the result of the schedule comparison, so a missing job and a job with another
    // schedule both fail the expectation below.
    if (job.at("id").as_string() == "__klDBOptimize__") found = job.at("expression").as_string() == "0 0 * * *";
  }
  EXPECT_TRUE(found) << list.body;
  EXPECT_EQ(Call(port(), "POST", "/api/crons/__klDBOptimize__", "", root).status, 204);
  auto missing = Call(port(), "POST", "/api/crons/nope", "", root);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Json().at("message").as_string(), "Missing or invalid cron job.");
}

TEST_F(AdminRoutesTest, TheDashboardIsServedFromItsFiles) {
  auto index = Call(port(), "GET", "/_/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("dashboard"), std::string::npos);
  EXPECT_NE(index.Header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);

  // Asks for gzip explicitly, since the client does not request or undo compression by itself; the
  // encoding header can then be checked as sent.
  auto script = Call(port(), "GET", "/_/assets/app.js", "", "", {"Accept-Encoding: gzip"});
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(script.Header("Cache-Control"), "max-age=1209600, stale-while-revalidate=86400");

  auto redirect = Call(port(), "GET", "/_/index.html");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.Header("Location"), "/_/");
  EXPECT_EQ(Call(port(), "GET", "/_/assets").status, 301);
  EXPECT_EQ(Call(port(), "GET", "/_/missing.js").status, 404);
  // One climb out of the dashboard directory in three spellings: plain, with encoded dots and with
  // an encoded slash. Call sends paths unnormalized, so the server has to deal with them itself.
  for (const char* escape : {"/_/../secret.txt", "/_/%2e%2e/secret.txt", "/_/..%2fsecret.txt"}) {
    auto outside = Call(port(), "GET", escape);
    EXPECT_NE(outside.status, 200) << escape;
    // The exact refusal status is left open; what counts is that the text of secret.txt does not
    // come back.
    EXPECT_EQ(outside.body.find("outside"), std::string::npos) << escape;
  }
}

TEST_F(AdminRoutesTest, ChangesOfAnotherProcessOnTheDataDirectoryAreSeen) {
  // Establishes that the collection is unknown beforehand, so the later 200 must come from the
  // second seeding.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/late/records").status, 404);
  std::ofstream((dir_ / "late.json").string())
      << R"({"collections": [{"name": "late", "type": "base", "listRule": "", "fields": [{"name": "x", "type": "text"}]}]})";
  auto seeded = RunProcess({std::string(ORVELL_BIN_DIR) + "/orvell-seed", (dir_ / "kl_data").string(),
                            (dir_ / "late.json").string()});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  long status = 0;
  // Polls up to 100 times with 50 ms pauses, about five seconds plus request time, because the
  // running server may need a moment to notice the change.
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    status = Call(port(), "GET", "/api/collections/late/records").status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200) << "the server reloads the collections another process changed";
}

}  // namespace
}  // namespace orvell::testing
