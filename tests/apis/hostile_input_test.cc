// Black-box tests of `orvell-backend serve` under hostile input: malformed
// and oversized raw requests, and list requests whose relation paths fan
// out. Each must be answered promptly, and the server must keep serving.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "blackbox_support.h"
#include "support/process.h"

namespace orvell::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 60 items whose multiple relation "refs" holds all 5 records of "other",
// so that every item reaches every item again through refs.items_via_refs.
std::string FanOutSeed() {
  boost::json::array others;
  boost::json::array ids;
  for (int i = 0; i < 5; ++i) {
    std::string id = "other000000000" + std::to_string(i);
    others.push_back(boost::json::object{{"id", id}, {"title", "o" + std::to_string(i)}});
    ids.push_back(boost::json::string(id));
  }
  boost::json::array items;
  for (int i = 0; i < 60; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "item%011d", i);
    items.push_back(boost::json::object{{"id", id}, {"title", "t" + std::to_string(i)}, {"n", i}, {"refs", ids}});
  }
  boost::json::object seed{
      {"collections",
       boost::json::array{boost::json::object{
           {"name", "items"},
           {"type", "base"},
           {"listRule", ""},
           {"viewRule", ""},
           {"fields", boost::json::array{
                          boost::json::object{{"name", "title"}, {"type", "text"}},
                          boost::json::object{{"name", "n"}, {"type", "number"}},
                          boost::json::object{
                              {"name", "refs"}, {"type", "relation"}, {"collectionId", "OTHER_ID"}, {"maxSelect", 5}}}}}}},
      {"records", boost::json::object{{"other", others},
                                      {"items", items},
                                      {"_superusers", boost::json::array{boost::json::object{
                                                          {"email", "root@example.com"},
                                                          {"password", "root-password"}}}}}}};
  return boost::json::serialize(seed);
}

const std::vector<std::string>& Seeds() {
  static const std::vector<std::string> seeds{
      R"({"collections":[{"name":"other","id":"OTHER_ID","type":"base","listRule":"","viewRule":"",
          "fields":[{"name":"title","type":"text"}]}]})",
      FanOutSeed()};
  return seeds;
}

// Sends `raw` on a new connection, ends the sending side and reads until the
// server closes (or 10 s pass quietly).
std::string Exchange(int port, const std::string& raw) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "<connect failed>";
  std::string_view rest = raw;
  while (!rest.empty()) {
    ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // refused early: read the answer anyway
    rest.remove_prefix(static_cast<size_t>(n));
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[16384];
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// The status of the first response in `reply` other than 100 Continue; 0 when none.
int FinalStatus(std::string_view reply) {
  while (reply.starts_with("HTTP/1.1 100")) {
    size_t end = reply.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    reply.remove_prefix(end + 4);
  }
  if (reply.size() < 12 || !reply.starts_with("HTTP/1.")) return 0;
  return std::stoi(std::string(reply.substr(9, 3)));
}

class HostileInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend_ = new SeededBackend(Seeds());
    ASSERT_EQ(backend_->error(), "");
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  int port() const { return backend_->port(); }

  void ExpectStillServing(const std::string& after) {
    EXPECT_EQ(Send(port(), HttpRequest{"GET", "/api/health"}).status, 200) << "after " << after;
    auto record = Send(port(), HttpRequest{"GET", "/api/collections/items/records/item00000000007"});
    EXPECT_EQ(record.status, 200) << "after " << after << ": " << record.raw.substr(0, 300);
    EXPECT_NE(record.body.find("\"t7\""), std::string::npos) << record.body;
  }

  static SeededBackend* backend_;
};

SeededBackend* HostileInputTest::backend_ = nullptr;

TEST_F(HostileInputTest, AnswersMalformedAndOversizedRequestsAndKeepsServing) {
  const std::string get = "GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  const std::string post = "POST /api/collections/items/records HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  std::string many_headers;
  for (int i = 0; i < 3000; ++i) many_headers += "X-H" + std::to_string(i) + ": v\r\n";
  std::string heavy_headers;
  for (int i = 0; i < 100; ++i) heavy_headers += "X-H" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  std::string client_hello = "\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03";
  client_hello += std::string(160, '\x2a');
  std::mt19937 random(23);
  std::string noise;
  for (int i = 0; i < 1024; ++i) noise += static_cast<char>(random() & 0xff);

  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  const Case cases[] = {
      {"a header value of 100 KB", get + "X-Big: " + std::string(100000, 'v') + "\r\n\r\n", 431},
      {"3,000 headers", get + many_headers + "\r\n", 431},
      {"100 KB of headers in total", get + heavy_headers + "\r\n", 431},
      {"a path of 70 KB", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"conflicting Content-Length", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"negative Content-Length", post + "Content-Length: -5\r\n\r\n", 400},
      {"Content-Length with Transfer-Encoding",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"a chunk size that is no number", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
      {"a chunk size beyond 64 bits", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n{}\r\n0\r\n\r\n",
       400},
      {"a NUL byte in a header", get + std::string("X-A: a\0b\r\n\r\n", 12), 400},
      // Accepted with the fold replaced by a space, as HTTP/1.1 allows.
      {"an obsolete folded header", get + "X-A: a\r\n  b\r\n\r\n", 200},
      {"a TLS ClientHello on the plain port", client_hello, 400},
      {"HTTP/1.0 without Host", "GET /api/health HTTP/1.0\r\n\r\n", 200},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"Expect: 100-continue with its body", get + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nhi", 200},
      {"a declared body over the limit, none sent",
       post + "Content-Type: application/json\r\nContent-Length: 41943040\r\n\r\n", 413},
      {"a declared body over the limit with Expect: 100-continue",
       post + "Expect: 100-continue\r\nContent-Length: 41943040\r\n\r\n", 413},
      {"1 KB of random bytes", noise, 400},
  };
  for (const Case& c : cases) {
    auto started = Clock::now();
    std::string reply = Exchange(port(), c.raw);
    EXPECT_EQ(FinalStatus(reply), c.status) << c.name << ": " << reply.substr(0, 300);
    EXPECT_LT(Clock::now() - started, 10s) << c.name;
    if (c.status >= 400) {
      // Error answers come in the API error form.
      size_t body = reply.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos) << c.name;
      auto parsed = boost::json::parse(reply.substr(body + 4));
      EXPECT_EQ(parsed.at("status").as_int64(), c.status) << c.name;
    }
    if (c.status == 413) EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << c.name;
    ExpectStillServing(c.name);
  }
}

// Paths through several multi-valued relations multiply the rows behind a
// test: a guest's request must end in time, with its result or a 400.
TEST_F(HostileInputTest, FanOutPathsAnswerInTime) {
  struct Case {
    const char* query;
    int status;
  };
  const Case cases[] = {
      {"sort=refs.items_via_refs.refs.items_via_refs.refs.items_via_refs.n&perPage=5", 400},
      {"filter=refs.items_via_refs.refs.items_via_refs.refs.items_via_refs.title%20%3F%3D%20'none'", 400},
      {"filter=refs.items_via_refs.refs.title%20%3F%3D%20'none'", 400},
      // Two multi-valued joins are still served, with their results.
      {"filter=refs.items_via_refs.title%20%3F%3D%20't3'&perPage=1", 200},
      {"sort=-refs.items_via_refs.n,n&perPage=2", 200},
  };
  for (const Case& c : cases) {
    auto started = Clock::now();
    auto response = Send(port(), HttpRequest{"GET", std::string("/api/collections/items/records?") + c.query});
    EXPECT_LT(Clock::now() - started, 10s) << c.query;
    EXPECT_EQ(response.status, c.status) << c.query << ": " << response.raw.substr(0, 300);
  }
  auto matched = Send(port(), HttpRequest{"GET", "/api/collections/items/records?perPage=1&filter="
                                                 "refs.items_via_refs.title%20%3F%3D%20't3'"});
  EXPECT_EQ(boost::json::parse(matched.body).at("totalItems").as_int64(), 60) << matched.body;
}

// A superuser's slow list ends at the query timeout (page and count share
// it); a terminate signal while one runs: the graceful shutdown interrupts
// it at its deadline and the process exits.
TEST(HostileShutdownTest, SlowQueriesEndAtTheTimeoutAndAtShutdown) {
  TempDir dir;
  std::string data = (dir / "kl_data").string();
  for (size_t i = 0; i < Seeds().size(); ++i) {
    std::string file = (dir / ("seed" + std::to_string(i) + ".json")).string();
    std::ofstream(file) << Seeds()[i];
    auto seeded = RunProcess({std::string(ORVELL_BIN_DIR) + "/orvell-seed", data, file});
    ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  }
  // Superusers are not bound in relation hops: unbounded, this list runs for minutes.
  auto slow_list = [](const std::string& token) {
    return HttpRequest{"GET",
                       "/api/collections/items/records?filter=refs.items_via_refs.refs.items_via_refs.refs."
                       "items_via_refs.title%20%3F%3D%20'none'",
                       {{"Authorization", token}}};
  };
  auto start = [&](std::vector<std::string> flags, std::string& token) {
    std::vector<std::string> args{std::string(ORVELL_BIN_DIR) + "/orvell-backend", "--dir", data};
    args.insert(args.end(), flags.begin(), flags.end());
    for (const char* arg : {"serve", "--http", "127.0.0.1:0"}) args.push_back(arg);
    auto server = std::make_unique<ServerProcess>(args);
    if (server->port() == 0) return server;
    auto login = Send(server->port(), HttpRequest{"POST",
                                                  "/api/collections/_superusers/auth-with-password",
                                                  {{"Content-Type", "application/json"}},
                                                  R"({"identity":"root@example.com","password":"root-password"})"});
    if (login.status == 200) token = std::string(boost::json::parse(login.body).at("token").as_string());
    return server;
  };

  {
    std::string token;
    auto server = start({"--queryTimeout", "2"}, token);
    ASSERT_NE(server->port(), 0) << server->output();
    ASSERT_FALSE(token.empty());
    auto timed = Clock::now();
    EXPECT_EQ(Send(server->port(), slow_list(token)).status, 400);
    EXPECT_LT(Clock::now() - timed, 10s);
    EXPECT_EQ(server->Stop(SIGTERM), 0) << server->output();
  }

  // With the default timeout of 30 s, only the shutdown can end it in time.
  std::string token;
  auto server = start({}, token);
  ASSERT_NE(server->port(), 0) << server->output();
  ASSERT_FALSE(token.empty());
  auto slow = std::async(std::launch::async, [&] { return Send(server->port(), slow_list(token)); });
  std::this_thread::sleep_for(1s);
  auto started = Clock::now();
  int status = server->Stop(SIGTERM);
  EXPECT_LT(Clock::now() - started, 15s);
  EXPECT_EQ(status, 0) << server->output();
  slow.wait();
}

}  // namespace
}  // namespace orvell::testing
