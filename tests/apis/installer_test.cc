// The first-run installer and the dashboard extensions of the real server.

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "curl_client.h"
#include "support/process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

std::string Backend() { return std::string(ORVELL_BIN_DIR) + "/orvell-backend"; }

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }

  void AddDashboard() {
    std::filesystem::create_directories(dir_ / "kl_dashboard");
    std::ofstream((dir_ / "kl_dashboard/index.html").string()) << "<!doctype html><title>dashboard</title>";
  }
  std::unique_ptr<ServerProcess> Start(const std::string& program = Backend()) {
    std::vector<std::string> args{program};
    if (program == Backend()) {
      args.insert(args.end(), {"--dir", data(), "serve", "--http", "127.0.0.1:0"});
    } else {
      args.push_back(data());
    }
    auto server = std::make_unique<ServerProcess>(args);
    EXPECT_NE(server->port(), 0) << server->output();
    return server;
  }
  std::string data() const { return (dir_ / "kl_data").string(); }

  TempDir dir_;
};

TEST_F(InstallerTest, WithTheDashboardItPrintsAFirstRunUrlWhoseTokenIsASuperusers) {
  AddDashboard();
  auto server = Start();
  ASSERT_TRUE(server->WaitFor("superuser upsert EMAIL PASS")) << server->output();
  std::smatch match;
  std::string output = server->output();
  ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(/_/#/klinstall/([A-Za-z0-9_\-\.]+))"))) << output;
  EXPECT_NE(output.find("Launch the URL below in the browser"), std::string::npos);
  EXPECT_EQ(Call(server->port(), "GET", "/api/settings", "", match[1].str()).status, 200);

  // Once a real superuser exists, the placeholder goes and the installer
  // stays quiet.
  server.reset();
  auto made = RunProcess({Backend(), "--dir", data(), "superuser", "upsert", "root@example.com", "root-password-1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto again = Start();
  EXPECT_FALSE(again->WaitFor("klinstall")) << again->output();
  EXPECT_EQ(Call(again->port(), "GET", "/api/settings", "", match[1].str()).status, 401);
}

TEST_F(InstallerTest, WithoutTheDashboardItPrintsTheCommandHint) {
  auto server = Start();
  EXPECT_TRUE(server->WaitFor("You can create your first superuser by running: orvell-backend superuser upsert EMAIL PASS"))
      << server->output();
  EXPECT_EQ(server->output().find("klinstall"), std::string::npos);
}

TEST_F(InstallerTest, DashboardExtensionsAreServedAndTheirScriptsJoined) {
  AddDashboard();
  std::filesystem::create_directories(dir_ / "ext_demo/img");
  std::ofstream((dir_ / "ext_demo/main.js").string()) << "console.log('demo')";
  std::ofstream((dir_ / "ext_demo/img/logo.svg").string()) << "<svg/>";
  auto server = Start(std::string(ORVELL_BIN_DIR) + "/apis_middleware_test_server");
  auto joined = Call(server->port(), "GET", "/_/extensions.js");
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(joined.body, "await (async function(){console.log('demo')})();");
  EXPECT_EQ(joined.Header("Content-Type").rfind("text/javascript", 0), 0u) << joined.Header("Content-Type");
  auto file = Call(server->port(), "GET", "/_/extensions/demo/img/logo.svg");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "<svg/>");
  EXPECT_FALSE(file.Header("Content-Security-Policy").empty());
  auto outside = Call(server->port(), "GET", "/_/extensions/demo/../../kl_data/data.db");
  EXPECT_NE(outside.status, 200);
  EXPECT_EQ(outside.body.find("SQLite"), std::string::npos);
  EXPECT_EQ(Call(server->port(), "GET", "/_/").status, 200) << "the dashboard itself is still served";
}

}  // namespace
}  // namespace orvell::testing
