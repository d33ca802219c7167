// Starts the real server on a free loopback port with a fresh data directory
// and talks to it over plain sockets.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

using namespace std::chrono_literals;

// `orvell-backend serve` on a free loopback port with `data_dir`.
ServerProcess ServeProcess(const std::filesystem::path& data_dir) {
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the tests get the
  // chosen one from port().
  return ServerProcess({std::string(ORVELL_BIN_DIR) + "/orvell-backend", "--dir", data_dir.string(), "serve",
                        "--http", "127.0.0.1:0"});
}

// HTTP/1.1 keeps connections open by default, so the request asks the server to close after its
// one reply.
std::string Get(int port, const std::string& path) {
  return RawHttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(ServeTest, AnswersHealthAndErrorsAndStopsGracefully) {
  TempDir dir;
  auto server = ServeProcess(dir / "kl_data");
  // Without a port none of the requests below can work, so the test stops here and shows what the
  // server printed.
  ASSERT_NE(server.port(), 0) << server.output();
  EXPECT_NE(server.output().find("└─ REST API:  http://127.0.0.1:"), std::string::npos) << server.output();
  // Waits for this text, as it may be printed after the address.
  EXPECT_TRUE(server.WaitFor("superuser upsert EMAIL PASS")) << server.output();

  std::string health = Get(server.port(), "/api/health");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  EXPECT_NE(health.find(R"({"message":"API is healthy.","code":200,"data":{}})"), std::string::npos) << health;

  std::string missing = Get(server.port(), "/api/missing");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404")) << missing;
  EXPECT_NE(missing.find(R"("message":"The requested resource wasn't found.","status":404)"), std::string::npos);

  // Sent over a plain socket, since an HTTP client would not produce such a request line.
  std::string malformed = RawHttpExchange(server.port(), "NOT A REQUEST\r\n\r\n");
  EXPECT_TRUE(malformed.starts_with("HTTP/1.1 400")) << malformed;

  EXPECT_TRUE(std::filesystem::exists(dir / "kl_data/data.db"));
  // Exit code 0 shows that the server handled the signal and ended by itself.
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.output();
}

TEST(ServeTest, InterruptStopsTheServerToo) {
  TempDir dir;
  auto server = ServeProcess(dir / "kl_data");
  ASSERT_NE(server.port(), 0) << server.output();
  EXPECT_EQ(server.Stop(SIGINT), 0) << server.output();
}

}  // namespace
}  // namespace orvell::testing
