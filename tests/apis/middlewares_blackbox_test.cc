// Black-box tests of the request middlewares: the real backend (and, for
// behaviour no real route exercises yet, a test server with extra routes)
// on a free loopback port with a fresh data directory.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "gunzip.h"
#include "core/base_app.h"
#include "db/persistence.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

// Starts a server binary as a separate process, sends it HTTP requests over loopback and checks
// the status, headers and body that come back. Tests that need their own start arguments or stored
// settings launch a server inside the test, while the others share one server per suite through
// `ServedSuite`. Rate limit settings have to be in the data directory before the process starts,
// so `StoreRateLimits` writes them with an in-process app first. In each case the temporary
// directory has to outlive the server that works in it.
std::string Backend() { return std::string(ORVELL_BIN_DIR) + "/orvell-backend"; }
std::string TestServer() { return std::string(ORVELL_BIN_DIR) + "/apis_middleware_test_server"; }

// Port 0 lets the system pick a free port, which tests then read from `ServerProcess::port()`. The
// extra arguments go to the end, after `serve`, so they are given along with the options of that
// command.
std::vector<std::string> BackendArgs(const TempDir& dir, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{Backend(), "--dir", (dir / "kl_data").string(), "serve", "--http", "127.0.0.1:0"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

HttpRequest Get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return HttpRequest{"GET", std::move(target), std::move(headers), {}, false};
}

std::string ErrorBody(int status, const std::string& message) {
  return boost::json::serialize(boost::json::object{{"data", boost::json::object{}}, {"message", message}, {"status", status}}) + "\n";
}

// Matches a part of a value, because a header such as `Vary` may come as several lines or as one
// comma-separated list. The comparison is case-sensitive.
bool Contains(const std::vector<std::string>& values, const std::string& wanted) {
  for (const auto& value : values) {
    if (value.find(wanted) != std::string::npos) return true;
  }
  return false;
}


TEST(MiddlewareCorsBlackboxTest, AnswersPreflightsAndMarksAllowedOrigins) {
  TempDir dir;
  ServerProcess server(BackendArgs(dir, {"--origins", "https://app.example.com,https://*.trusted.io,http://localhost:5???"}));
  ASSERT_NE(server.port(), 0) << server.output();

  auto preflight = [&](const std::string& origin) {
    HttpRequest request{"OPTIONS", "/api/health", {{"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "X-Custom"}}, {}, false};
    // An empty origin leaves the header out altogether instead of sending it without a value.
    if (!origin.empty()) request.headers.emplace_back("Origin", origin);
    return Send(server.port(), request);
  };

  auto allowed = preflight("https://app.example.com");
  EXPECT_EQ(allowed.status, 204) << allowed.raw;
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Origin"), "https://app.example.com");
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Methods"), "GET,HEAD,PUT,PATCH,POST,DELETE");
  // No list of allowed headers is configured here, so the answer repeats what the preflight asked
  // for.
  EXPECT_EQ(allowed.Header("Access-Control-Allow-Headers"), "X-Custom");
  EXPECT_FALSE(allowed.Has("Access-Control-Allow-Credentials"));
  // The answer depends on these request headers, so a cache must be told to keep the variants
  // apart.
  EXPECT_TRUE(Contains(allowed.Headers("Vary"), "Origin")) << allowed.raw;
  EXPECT_TRUE(Contains(allowed.Headers("Vary"), "Access-Control-Request-Method")) << allowed.raw;
  EXPECT_TRUE(Contains(allowed.Headers("Vary"), "Access-Control-Request-Headers")) << allowed.raw;
  EXPECT_TRUE(allowed.body.empty());

  // The second origin shows that `*` also spans a dot: it covers `x.y` as well as `a`.
  for (const std::string origin : {"https://a.trusted.io", "https://x.y.trusted.io", "http://localhost:5173"}) {
    auto matched = preflight(origin);
    EXPECT_EQ(matched.status, 204) << origin;
    EXPECT_EQ(matched.Header("Access-Control-Allow-Origin"), origin) << matched.raw;
  }
  // These fail in turn by an unlisted host, the wrong scheme, a missing subdomain, one digit too
  // many and no origin at all. The refusal is still a 204; it is the missing headers that make a
  // browser block the call.
  for (const std::string origin : {"https://evil.example", "http://a.trusted.io", "https://trusted.io", "http://localhost:51730", ""}) {
    auto refused = preflight(origin);
    EXPECT_EQ(refused.status, 204) << origin << refused.raw;
    EXPECT_FALSE(refused.Has("Access-Control-Allow-Origin")) << origin << refused.raw;
    EXPECT_FALSE(refused.Has("Access-Control-Allow-Methods")) << origin << refused.raw;
  }

  auto simple = Send(server.port(), Get("/api/health", {{"Origin", "https://a.trusted.io"}}));
  EXPECT_EQ(simple.status, 200) << simple.raw;
  EXPECT_EQ(simple.Header("Access-Control-Allow-Origin"), "https://a.trusted.io");
  EXPECT_TRUE(Contains(simple.Headers("Vary"), "Origin")) << simple.raw;

  auto other = Send(server.port(), Get("/api/health", {{"Origin", "https://evil.example"}}));
  // An ordinary request from a foreign origin is still served in full. Only the header that would
  // let a page read the answer is left out.
  EXPECT_EQ(other.status, 200) << other.raw;
  EXPECT_FALSE(other.Has("Access-Control-Allow-Origin")) << other.raw;
}

TEST(MiddlewareCorsBlackboxTest, AllowsEveryOriginByDefault) {
  TempDir dir;
  ServerProcess server(BackendArgs(dir));
  ASSERT_NE(server.port(), 0) << server.output();
  auto simple = Send(server.port(), Get("/api/health", {{"Origin", "https://anywhere.example"}}));
  EXPECT_EQ(simple.status, 200) << simple.raw;
  EXPECT_EQ(simple.Header("Access-Control-Allow-Origin"), "*");
  // The path has no route, yet the answer is 204 and not 404, so preflights are answered without a
  // matching route.
  auto preflight = Send(server.port(), HttpRequest{"OPTIONS", "/api/missing", {{"Origin", "https://anywhere.example"}}, {}, false});
  EXPECT_EQ(preflight.status, 204) << preflight.raw;
  EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), "*");
}

// One server for a whole suite, started by `Args` with the suite's temporary
// directory and always stopped with it.
template <std::vector<std::string> (*Args)(const TempDir&)>
class ServedSuite : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite. The directory has to exist
  // first because `Args` builds the command line from its path.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    server_ = new ServerProcess(Args(*dir_));
  }
  // The server goes first, since it is still using the directory until its process has ended.
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  // Runs before each test. A fatal failure here keeps the test body from running, so a server that
  // did not start is reported with its output rather than as many failed requests.
  void SetUp() override { ASSERT_NE(server_->port(), 0) << server_->output(); }
  int port() const { return server_->port(); }

  // Static members of a template exist once per instantiation, so suites with different `Args` get
  // separate servers. Tests within one suite share the server's state and must not depend on a
  // fresh one.
  static inline TempDir* dir_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
};

// `BackendArgs` cannot be the template argument itself: its second parameter is part of its type
// even though it has a default.
std::vector<std::string> PlainBackendArgs(const TempDir& dir) { return BackendArgs(dir); }
std::vector<std::string> TestServerArgs(const TempDir& dir) { return {TestServer(), (dir / "kl_data").string()}; }

// Security headers, the body limit and field picking on one server.
class MiddlewareBackendBlackboxTest : public ServedSuite<PlainBackendArgs> {};

TEST_F(MiddlewareBackendBlackboxTest, SetsSecurityHeadersOnAnswersAndErrors) {
  // The missing path covers the error answers, which must carry the same headers as successful
  // ones.
  for (const std::string target : {"/api/health", "/api/missing"}) {
    auto response = Send(port(), Get(target));
    EXPECT_EQ(response.Header("X-XSS-Protection"), "1; mode=block") << response.raw;
    EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff") << response.raw;
    EXPECT_EQ(response.Header("X-Frame-Options"), "SAMEORIGIN") << response.raw;
  }
}

TEST_F(MiddlewareBackendBlackboxTest, RefusesBodiesOverTheDefaultLimit) {
  // 33 MiB is 34,603,008 bytes, above the default limit of 32 MiB or 33,554,432 bytes.
  std::string big((33u << 20), 'x');
  // A plain request declares its size in `Content-Length`, but a chunked one does not, so its
  // excess only shows while the body is read. Both ways must end in the same answer.
  for (bool chunked : {false, true}) {
    auto response = Send(port(), HttpRequest{"POST", "/api/missing", {{"Content-Type", "text/plain"}}, big, chunked});
    EXPECT_EQ(response.status, 413) << "chunked=" << chunked << " " << response.raw.substr(0, 300);
    EXPECT_EQ(response.body, ErrorBody(413, "Request entity too large.")) << "chunked=" << chunked;
  }
  // Within the limit the request reaches its route (here: not found).
  std::string fits((32u << 20), 'x');
  // Exactly 32 MiB still passes, so the limit is inclusive.
  auto response = Send(port(), HttpRequest{"POST", "/api/missing", {{"Content-Type", "text/plain"}}, fits, false});
  EXPECT_EQ(response.status, 404) << response.raw.substr(0, 300);
}

TEST_F(MiddlewareBackendBlackboxTest, PicksRequestedFieldsOfJsonAnswers) {
  struct Case {
    const char* target;
    const char* body;
  };
  // The cases are one field, two fields, an excerpt and a blank list. `excerpt(3,true)` keeps the
  // three characters `API` and adds the dots; `%20,%20` decodes to blanks that name no field, so
  // the whole answer is returned.
  for (const Case& c : {Case{"/api/health?fields=message", R"({"message":"API is healthy."})"},
                        Case{"/api/health?fields=code,data", R"({"code":200,"data":{}})"},
                        Case{"/api/health?fields=message:excerpt(3,true)", R"({"message":"API..."})"},
                        Case{"/api/health?fields=%20,%20", R"({"message":"API is healthy.","code":200,"data":{}})"}}) {
    auto response = Send(port(), Get(c.target));
    EXPECT_EQ(response.status, 200) << c.target << response.raw;
    // Comparing parsed values leaves the order of the keys and the spacing out of the test.
    EXPECT_EQ(boost::json::parse(response.body), boost::json::parse(c.body)) << c.target << response.body;
  }
  // A malformed list is the client's error, reported as such.
  auto malformed = Send(port(), Get("/api/health?fields=message:excerpt(3"));
  EXPECT_EQ(malformed.status, 400) << malformed.raw;
  EXPECT_EQ(malformed.body, ErrorBody(400, "Something went wrong while processing your request."));
}

// Stores rate limit settings in a fresh data directory before the server starts.
void StoreRateLimits(const TempDir& dir, const settings::RateLimitsConfig& limits) {
  BaseAppConfig config;
  // Has to be the same subdirectory that `BackendArgs` passes to the server, or the server would
  // start without these limits.
  config.data_dir = (dir / "kl_data").string();
  BaseApp app(config);
  // A failed `ASSERT` leaves only this helper, so callers wrap the call in
  // `ASSERT_NO_FATAL_FAILURE` to stop the test as well.
  ASSERT_TRUE(app.Bootstrap());
  // Starting from the current record keeps all other settings as they are.
  auto record = app.Settings().Get();
  record.rate_limits = limits;
  app.Settings().Set(record);
  auto saved = Save(app, app.Settings());
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(app.ResetBootstrapState());
}

TEST(MiddlewareRateLimitBlackboxTest, RefusesRequestsOverTheRuleForPathAndPrefix) {
  TempDir dir;
  settings::RateLimitsConfig limits;
  limits.enabled = true;
  // The last number is the allowance. The exact rule allows 2 requests and the prefix rule 3, so a
  // refusal at the third health request can only come from the exact rule.
  limits.rules = {{"GET /api/health", "", 60, 2}, {"/api/", "", 60, 3}};
  ASSERT_NO_FATAL_FAILURE(StoreRateLimits(dir, limits));
  ServerProcess server(BackendArgs(dir));
  ASSERT_NE(server.port(), 0) << server.output();

  for (int i = 0; i < 2; ++i) EXPECT_EQ(Send(server.port(), Get("/api/health")).status, 200) << i;
  auto limited = Send(server.port(), Get("/api/health"));
  EXPECT_EQ(limited.status, 429) << limited.raw;
  EXPECT_EQ(limited.body, ErrorBody(429, "Too Many Requests."));

  // Paths without an exact rule fall under the "/api/" prefix rule, which
  // counts separately.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(server.port(), Get("/api/missing")).status, 404) << i;
  // This is the first request for this path but the fourth under the prefix, after three for
  // `/api/missing`. The paths share one count, and requests that end in 404 use it up too.
  EXPECT_EQ(Send(server.port(), Get("/api/other")).status, 429);
  // Paths outside every rule are not limited.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Send(server.port(), Get("/outside")).status, 404) << i;
}

TEST(MiddlewareRateLimitBlackboxTest, NeverLimitsExcludedAddressesOrWhenDisabled) {
  settings::RateLimitsConfig excluded;
  excluded.enabled = true;
  // With an allowance of 1, the second of the four requests below would get a 429 if the rule
  // applied.
  excluded.rules = {{"/api/", "", 60, 1}};
  // The tests connect from loopback, which falls into the second entry. The list mixes a single
  // address with a range.
  excluded.excluded_ips = {"10.0.0.1", "127.0.0.0/8"};
  settings::RateLimitsConfig disabled;
  disabled.enabled = false;
  disabled.rules = {{"/api/", "", 60, 1}};
  for (const auto& limits : {excluded, disabled}) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(StoreRateLimits(dir, limits));
    ServerProcess server(BackendArgs(dir));
    ASSERT_NE(server.port(), 0) << server.output();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Send(server.port(), Get("/api/health")).status, 200) << i;
  }
}

// Crash recovery, compression and per-route body limits on test routes.
class MiddlewareTestRoutesBlackboxTest : public ServedSuite<TestServerArgs> {};

TEST_F(MiddlewareTestRoutesBlackboxTest, CrashingHandlersAnswer500AndTheServerKeepsServing) {
  // More crashes than the server has workers.
  for (int i = 0; i < 40; ++i) {
    // Even rounds throw a `std::runtime_error`, odd ones the integer 42. The integer is no
    // `std::exception`, so only a catch-all handler can stop it.
    auto crashed = Send(port(), Get(i % 2 == 0 ? "/test/crash" : "/test/crash-unknown"));
    ASSERT_EQ(crashed.status, 500) << i << crashed.raw;
    EXPECT_EQ(crashed.body, ErrorBody(500, "Something went wrong while processing your request.")) << i;
    EXPECT_EQ(crashed.Header("Content-Type"), "application/json");
  }
  auto health = Send(port(), Get("/api/health"));
  EXPECT_EQ(health.status, 200) << health.raw;
  EXPECT_EQ(server_->output().find("deliberate failure"), std::string::npos) << "the cause is not shown to clients";
}

TEST_F(MiddlewareTestRoutesBlackboxTest, CompressesWhenTheClientAcceptsGzip) {
  // `gzip` is not the first entry, so the whole list has to be examined.
  auto compressed = Send(port(), Get("/test/gzip/5000", {{"Accept-Encoding", "deflate, gzip"}}));
  EXPECT_EQ(compressed.status, 202) << compressed.raw.substr(0, 300);
  EXPECT_EQ(compressed.Header("Content-Encoding"), "gzip");
  EXPECT_TRUE(Contains(compressed.Headers("Vary"), "Accept-Encoding"));
  EXPECT_EQ(compressed.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_LT(compressed.body.size(), 5000u);
  EXPECT_EQ(Gunzip(compressed.body), std::string(5000, 'a'));

  auto plain = Send(port(), Get("/test/gzip/5000"));
  EXPECT_EQ(plain.status, 202);
  EXPECT_FALSE(plain.Has("Content-Encoding")) << plain.raw.substr(0, 300);
  EXPECT_EQ(plain.body, std::string(5000, 'a'));
  // The plain answer needs this too: without it a cache could hand one variant to a client that
  // asked for the other.
  EXPECT_TRUE(Contains(plain.Headers("Vary"), "Accept-Encoding"));

  // Shorter than the minimum length: sent as it is, with the handler's status.
  auto short_body = Send(port(), Get("/test/gzip/10", {{"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(short_body.status, 202) << short_body.raw;
  EXPECT_FALSE(short_body.Has("Content-Encoding")) << short_body.raw;
  EXPECT_EQ(short_body.body, std::string(10, 'a'));

  auto empty = Send(port(), Get("/test/gzip-empty", {{"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(empty.status, 204) << empty.raw;
  // A 204 has no body, so an encoding header would describe content that does not exist.
  EXPECT_FALSE(empty.Has("Content-Encoding")) << empty.raw;

  auto failed = Send(port(), Get("/test/gzip-error", {{"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(failed.status, 400) << failed.raw;
  // The client accepts gzip, but the error still arrives as plain JSON.
  EXPECT_EQ(failed.body, ErrorBody(400, "Nope."));
}

TEST_F(MiddlewareTestRoutesBlackboxTest, RoutesOverrideTheBodyLimit) {
  auto post = [&](const std::string& target, size_t size) {
    return Send(port(), HttpRequest{"POST", target, {{"Content-Type", "text/plain"}}, std::string(size, 'x'), false});
  };
  EXPECT_EQ(post("/test/small-body", 10).status, 204);
  // The route's limit of 10 replaces the default: 10 bytes pass and the eleventh causes the
  // refusal.
  auto refused = post("/test/small-body", 11);
  EXPECT_EQ(refused.status, 413) << refused.raw;
  EXPECT_EQ(refused.body, ErrorBody(413, "Request entity too large."));
  // No limit on this route: more than the default 32 MiB passes.
  auto large = post("/test/any-body", 33u << 20);
  EXPECT_EQ(large.status, 204) << large.raw.substr(0, 300);
}

}  // namespace
}  // namespace orvell::testing
