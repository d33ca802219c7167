// Black-box tests: the test server runs as a child process on a loopback
// port and is driven with libcurl and raw sockets.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"
#include "test_clients.h"

namespace orvell::testing {
namespace {

// The binary's directory is baked in at build time through ORVELL_BIN_DIR, so these tests run the
// server from that build whatever the working directory is.
const std::string kServer = std::string(ORVELL_BIN_DIR) + "/orvell-http-test-server";

// Turns a parse failure into JSON null, so a body that isn't JSON shows up as a failed comparison
// or a failed is_object() check instead of an exception. Expected texts must be valid JSON
// themselves: null on both sides would compare equal.
boost::json::value ParseJson(const std::string& text) {
  boost::system::error_code ec;
  auto value = boost::json::parse(text, ec);
  if (ec) return nullptr;
  return value;
}

// Creates the parent directories first, so a nested name such as "docs/page.json" needs no setup.
// The stream is a temporary that closes at the end of its statement, which puts the content on
// disk before the function returns. Binary mode keeps the byte count exact, and the range and size
// checks depend on that.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// One server process and one static directory serve the whole suite, which saves a start-up per
// test. Tests therefore share the server's state and must leave it able to answer the next one.
// Tests that stop the server or need other flags start their own ServerProcess instead.
class ServerTest : public ::testing::Test {
 protected:
  // The files are written before the server starts, because its command line names their
  // directory. Their contents are part of the tests: hello.txt holds ten bytes whose value equals
  // their offset, so a range result can be read off directly. The body limit of 1048576 bytes is
  // what the 413 cases exceed.
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_ALL);
    static_dir_ = new TempDir();
    WriteFile(*static_dir_ / "index.html", "<h1>index</h1>");
    WriteFile(*static_dir_ / "hello.txt", "0123456789");
    WriteFile(*static_dir_ / "docs/index.html", "docs index");
    WriteFile(*static_dir_ / "docs/page.json", "{}");
    server_ = new ServerProcess(kServer, {"--static", static_dir_->path().string(), "--max-body", "1048576"});
  }
  // The server goes first, so its process is dead and reaped before the directory it serves from
  // is removed.
  static void TearDownTestSuite() {
    delete server_;
    delete static_dir_;
  }
  // A fatal failure in SetUp makes googletest skip the test body, so a server that didn't start
  // gives one clear failure per test instead of a run of connection errors.
  void SetUp() override { ASSERT_TRUE(server_->started()); }

  static std::string Url(const std::string& path) { return server_->Url(path); }

  // Raw pointers because the objects are created and destroyed by the suite hooks, not at static
  // initialisation, when no test has been chosen yet.
  static ServerProcess* server_;
  static TempDir* static_dir_;
};

ServerProcess* ServerTest::server_ = nullptr;
TempDir* ServerTest::static_dir_ = nullptr;

// Checks which of several overlapping routes answers. The handlers put the route and the captured
// parameters into the body, so the text shows both which one ran and what it received.
TEST_F(ServerTest, RoutingPrecedence) {
  struct Case {
    std::string method, path;
    long status;
    std::string body;  // expected body, or the Location header for 301
  };
  // The first two rows differ only in the last segment: the literal "special" wins over the
  // parameter that takes "42". The rest capture keeps inner slashes and may be empty, and "%20"
  // arrives decoded. The last three rows expect a redirect to the path with the slash added, the
  // double slash merged or the ".." resolved: /api/hello/../items/7 becomes /api/items/7.
  const Case cases[] = {
      {"GET", "/api/items/special", 200, "special item"},
      {"GET", "/api/items/42", 200, "item 42"},
      {"HEAD", "/api/items/42", 200, ""},
      {"POST", "/api/items/42/any", 200, "any POST"},
      {"DELETE", "/api/items/42/any", 200, "any DELETE"},
      {"GET", "/api/files/a/b/c.txt", 200, "rest [a/b/c.txt]"},
      {"GET", "/api/files/", 200, "rest []"},
      {"GET", "/api/exact/", 200, "exact"},
      {"GET", "/api/tree/x/y", 200, "tree /api/tree/x/y"},
      {"GET", "/api/hello/wor%20ld", 200, "hello wor ld"},
      {"GET", "/api/tree", 301, "/api/tree/"},
      {"GET", "/api//hello/x", 301, "/api/hello/x"},
      {"GET", "/api/hello/../items/7", 301, "/api/items/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpOptions options;
    options.method = c.method;
    // Fetch doesn't follow redirects by default and sends the path as written, so the 301 itself
    // is visible and "/../" reaches the server instead of being resolved by curl.
    auto result = Fetch(Url(c.path), options);
    // Stops at a transport failure, because status and body would say nothing about routing then.
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(result.Header("Location"), c.body);
    } else {
      EXPECT_EQ(result.body, c.body);
    }
  }
}

// Covers an unknown path, extra segments after an exact route and extra segments after a
// parameter. The body is compared as text, which also pins the key order and the trailing newline.
TEST_F(ServerTest, UnmatchedRoutesGetTheNotFoundErrorForm) {
  for (std::string path : {"/nope", "/api/exact/more", "/api/items/1/2"}) {
    SCOPED_TRACE(path);
    auto result = Fetch(Url(path));
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.Header("Content-Type"), "application/json");
    EXPECT_EQ(result.body, "{\"data\":{},\"message\":\"The requested resource wasn't found.\",\"status\":404}\n");
  }
  // A known path with a method it has no route for also gives 404, not 405.
  HttpOptions post;
  post.method = "POST";
  EXPECT_EQ(Fetch(Url("/api/health"), post).status, 404);
}

// Each middleware adds its name to the X-Order response header, so the header value is the order
// in which they ran.
TEST_F(ServerTest, MiddlewaresRunByPriorityAndHonourUnbinding) {
  struct Case {
    std::string path, order;
  };
  // Compare each row with the first: under /api/quiet the "api" entry is gone, while "early",
  // "root" and "late" stay. The 404 path still carries the header, so the root middlewares run for
  // unmatched requests too.
  const Case cases[] = {
      {"/api/health", "early,root,api,late"},
      {"/api/quiet/x", "early,root,late"},           // "api" unbound on the child group
      {"/api/quiet/own", "early,root,route,late"},  // route middleware with priority 5
      {"/nope", "early,root,late"},                 // the catch-all route sees root middlewares only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Fetch(Url(c.path)).Header("X-Order"), c.order);
  }
}

// The last path segment selects how the handler fails, and the table gives the status and JSON
// that the failure must turn into. An ordinary error ("plain") becomes 400, a thrown exception
// becomes 500, and both carry the same general message.
TEST_F(ServerTest, HandlerErrorsBecomeTheApiErrorForm) {
  struct Case {
    std::string kind;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"forbidden", 403, R"({"data":{},"message":"You are not allowed to perform this request.","status":403})"},
      {"plain", 400, R"({"data":{},"message":"Something went wrong while processing your request.","status":400})"},
      {"norows", 404, R"({"data":{},"message":"The requested resource wasn't found.","status":404})"},
      {"validation", 400,
       R"({"data":{"title":{"code":"validation_required","message":"Cannot be blank."},"raw":{"code":"validation_invalid_value","message":"Invalid value."}},"message":"Failed to create record.","status":400})"},
      {"redirect200", 500, R"({"data":{},"message":"Invalid redirect status code.","status":500})"},
      {"throw", 500, R"({"data":{},"message":"Something went wrong while processing your request.","status":500})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto result = Fetch(Url("/api/error/" + c.kind));
    EXPECT_EQ(result.status, c.status);
    // Comparing parsed values ignores key order and the trailing newline. The raw body is printed
    // on failure because an unparsable one would show up only as null.
    EXPECT_EQ(ParseJson(result.body), ParseJson(c.body)) << result.body;
  }
  // A response already written is never followed by an error body.
  auto partial = Fetch(Url("/api/error/partial"));
  // The handler's own 202 and text must survive unchanged, since the status line and part of the
  // body have been sent by the time it fails.
  EXPECT_EQ(partial.status, 202);
  EXPECT_EQ(partial.body, "partial");
  // A failing HEAD request gets the status alone.
  HttpOptions head;
  head.method = "HEAD";
  auto failed_head = Fetch(Url("/api/error/forbidden"), head);
  EXPECT_EQ(failed_head.status, 403);
  EXPECT_EQ(failed_head.body, "");
}

// The "fields" parameter trims the object to the named keys on a 200 response. With status=400 the
// same request returns both keys, so error details aren't cut away.
TEST_F(ServerTest, JsonResponsesPickFieldsOnlyOnSuccess) {
  EXPECT_EQ(Fetch(Url("/api/fields?fields=id")).body, "{\"id\":\"abc\"}\n");
  EXPECT_EQ(Fetch(Url("/api/fields?fields=id&status=400")).body, "{\"id\":\"abc\",\"name\":\"n\"}\n");
  // "<", ">" and "&" are escaped in JSON output.
  HttpOptions options;
  options.method = "POST";
  options.send_body = true;
  options.body = R"({"html":"<a&b>"})";
  options.headers = {"Content-Type: application/json"};
  EXPECT_EQ(Fetch(Url("/api/echo"), options).body, "{\"html\":\"\\u003ca\\u0026b\\u003e\"}\n");
}

// Posts each body to the echo route, which returns what it bound as JSON, or the error form with
// status 400 when binding fails.
TEST_F(ServerTest, BodyBindingByContentType) {
  struct Case {
    std::string content_type, body;
    long status;
    std::string expected;
  };
  // Form values are typed by their look: the repeated "a" becomes the array [1,2], "true" a
  // boolean and "-1.5" a number, while "007" stays a string and so keeps its leading zeros. Of the
  // failing rows, "[1,2]" is valid JSON but not an object, text/csv is an unsupported type, and
  // the multipart body stops without the closing "--" after its last boundary.
  const Case cases[] = {
      {"application/x-www-form-urlencoded", "a=1&a=2&b=true&c=007&d=-1.5", 200,
       R"({"a":[1,2],"b":true,"c":"007","d":-1.5})"},
      {"application/json; charset=utf-8", R"({"x":[1,{"y":null}]})", 200, R"({"x":[1,{"y":null}]})"},
      {"application/json", R"({"x":)", 400, R"({"data":{},"message":"Failed to read the request body.","status":400})"},
      {"application/json", "[1,2]", 400, R"({"data":{},"message":"Failed to read the request body.","status":400})"},
      {"text/csv", "a,b", 400, R"({"data":{},"message":"Failed to read the request body.","status":400})"},
      {"multipart/form-data; boundary=XYZ", "--XYZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XYZ",
       400, R"({"data":{},"message":"Failed to read the request body.","status":400})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.body);
    HttpOptions options;
    options.method = "POST";
    options.send_body = true;
    options.body = c.body;
    options.headers = {"Content-Type: " + c.content_type};
    auto result = Fetch(Url("/api/echo"), options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(ParseJson(result.body), ParseJson(c.expected)) << result.body;
  }
}

// Uploads three parts under two field names and checks that the handler sees just the two sent as
// "file", in the order they were sent. The local directory must outlive the Fetch calls, since
// curl reads the files while it sends.
TEST_F(ServerTest, MultipartUploadsGoToTemporaryFiles) {
  TempDir dir;
  WriteFile(dir / "a.txt", std::string(100000, 'a'));
  WriteFile(dir / "b.bin", "bb");
  HttpOptions options;
  options.method = "POST";
  options.form_files = {{"file", (dir / "a.txt").string()}, {"file", (dir / "b.bin").string()}, {"other", (dir / "b.bin").string()}};
  // Both entries supply "title". The value inside @jsonPayload replaces the plain field, so the
  // result is "from json", and "n" arrives as a number instead of text.
  options.form_fields = {{"title", "hello"}, {"@jsonPayload", R"({"title":"from json","n":3})"}};
  auto result = Fetch(Url("/api/upload"), options);
  ASSERT_EQ(result.status, 200) << result.body;
  auto json = ParseJson(result.body);
  // Needed before the at() calls below, which throw when the value isn't an object.
  ASSERT_TRUE(json.is_object());
  auto& files = json.at("files").as_array();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].at("name"), "a.txt");
  EXPECT_EQ(files[0].at("size").to_number<int64_t>(), 100000);
  EXPECT_EQ(files[1].at("name"), "b.bin");
  EXPECT_EQ(json.at("fields"), ParseJson(R"({"title":"from json","n":3})"));

  // The same options go out again with a file under "other" alone, so the request is still valid
  // multipart and the 400 comes from the absent "file" field.
  options.form_files = {{"other", (dir / "b.bin").string()}};
  auto missing = Fetch(Url("/api/upload"), options);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(ParseJson(missing.body).at("message"), "Http: no such file.");
}

// Reads back the server's own view of a request. For the repeated query key "q" the first value is
// kept, and header names come back in lower case with "-" turned into "_", as in X-Token to
// x_token.
TEST_F(ServerTest, RequestInfoCollectsQueryHeadersAndBody) {
  HttpOptions options;
  options.method = "POST";
  options.send_body = true;
  options.body = R"({"a":1})";
  options.headers = {"Content-Type: application/json", "X-Token: t1"};
  auto result = Fetch(Url("/api/info?q=1&q=2"), options);
  ASSERT_EQ(result.status, 200);
  auto json = ParseJson(result.body);
  EXPECT_EQ(json.at("query"), ParseJson(R"({"q":"1"})"));
  EXPECT_EQ(json.at("headers").at("x_token"), "t1");
  EXPECT_EQ(json.at("headers").at("content_type"), "application/json");
  EXPECT_EQ(json.at("body"), ParseJson(R"({"a":1})"));
  EXPECT_EQ(json.at("method"), "POST");
  EXPECT_EQ(json.at("context"), "test");
  EXPECT_TRUE(json.at("auth").is_null());
}

// Sends byte sequences that curl wouldn't produce, each on its own raw connection, and checks that
// the reply is still a well-formed JSON error.
TEST_F(ServerTest, MalformedRequestsGetA4xxAndTheServerCarriesOn) {
  struct Case {
    std::string name, bytes;
    int status;
  };
  // 2 << 20 is 2097152 bytes, 2 MiB in a single header value.
  const std::string huge_header(2 << 20, 'h');
  // The two oversized bodies reach the limit by different ways. The first merely declares 2000000
  // bytes and sends three, so the 413 has to come from the Content-Length and not from counting.
  // The second has no declared length: its chunk size 200000 is hexadecimal, 2097152 bytes, which
  // matches the 0x200000 characters that follow and is twice the limit.
  const Case cases[] = {
      {"bad request line", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\nHost: x\r\n\r\n", 400},
      {"missing host", "GET /api/health HTTP/1.1\r\n\r\n", 400},
      {"oversized headers", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + huge_header + "\r\n\r\n", 431},
      {"invalid chunk size", "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
      {"body over the limit", "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\nabc", 413},
      {"chunked body over the limit",
       "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + std::string(0x200000, 'x') + "\r\n0\r\n\r\n",
       413},
      {"bad content length", "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server may answer and close before it has taken all the bytes. RawExchange then stops
    // sending and still reads the reply.
    std::string reply = RawExchange(server_->port(), c.bytes);
    EXPECT_EQ(RawStatus(reply), c.status) << reply.substr(0, 200);
    if (c.status != 0) {
      // The first blank line ends the headers. The body begins four characters later, after
      // "\r\n\r\n".
      size_t body = reply.find("\r\n\r\n");
      ASSERT_NE(body, std::string::npos);
      auto json = ParseJson(reply.substr(body + 4));
      ASSERT_TRUE(json.is_object()) << reply;
      EXPECT_EQ(json.at("status").to_number<int>(), c.status);
      EXPECT_TRUE(json.at("data").is_object());
    }
    // A normal request on a new connection after each row shows that the bad one harmed no more
    // than its own connection.
    EXPECT_EQ(Fetch(Url("/api/health")).status, 200);
  }
}

// All three requests leave in one write, so the server has later requests in its buffer while it
// handles the first. Content-Length 3 covers exactly "k=v"; reading a byte more or less would
// damage the third request line. That last request asks for the connection to close, which ends
// the exchange without waiting for the client's timeout.
TEST_F(ServerTest, PipelinedRequestsAnswerInOrder) {
  std::string requests =
      "GET /api/hello/one HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nk=v"
      "GET /api/hello/three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string reply = RawExchange(server_->port(), requests);
  size_t one = reply.find("hello one");
  size_t two = reply.find("{\"k\":\"v\"}");
  size_t three = reply.find("hello three");
  ASSERT_NE(one, std::string::npos) << reply;
  ASSERT_NE(two, std::string::npos) << reply;
  ASSERT_NE(three, std::string::npos) << reply;
  // Positions in the raw reply stand for the order of answers, since one connection carries them
  // all.
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

// The second request arrives while the first one's handler still runs: it
// waits for that response instead of overtaking it or being lost.
TEST_F(ServerTest, RequestArrivingDuringAResponseIsAnsweredAfterIt) {
  // The second part goes out 100 ms after the first, well inside the 300 ms the slow handler
  // takes. A longer gap or a shorter handler would let the first response finish early, and the
  // test would no longer cover the overlap.
  std::vector<std::string> parts = {"GET /api/slow?ms=300 HTTP/1.1\r\nHost: x\r\n\r\n",
                                    "GET /api/hello/two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"};
  std::string reply = RawExchange(server_->port(), parts, std::chrono::milliseconds(100), std::chrono::seconds(5));
  size_t first = reply.find("done");
  size_t second = reply.find("hello two");
  ASSERT_NE(first, std::string::npos) << reply;
  ASSERT_NE(second, std::string::npos) << reply;
  EXPECT_LT(first, second);
}

// Checks streamed responses. The first request uses a raw socket because curl removes the chunk
// framing before the body reaches the test.
TEST_F(ServerTest, FlushedAndKeptOpenResponsesAreChunked) {
  std::string reply = RawExchange(server_->port(), "GET /api/stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("Transfer-Encoding: chunked"), std::string::npos) << reply;
  // "part 0\n" is seven bytes, hence the chunk size 7. Finding it as a chunk of its own shows that
  // the flush sent it separately instead of merging it with the next part.
  EXPECT_NE(reply.find("7\r\npart 0\n\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("0\r\n\r\n"), std::string::npos);

  auto events = Fetch(Url("/api/events"));
  EXPECT_EQ(events.status, 200);
  EXPECT_EQ(events.Header("Content-Type"), "text/event-stream");
  // The blank line after each "data:" line ends an event, so the body holds three complete events.
  EXPECT_EQ(events.body, "id:0\ndata:tick\n\nid:1\ndata:tick\n\nid:2\ndata:tick\n\n");

  auto big = Fetch(Url("/api/big?n=3000000"));
  EXPECT_EQ(big.status, 200);
  // A body of this size takes many socket writes, so a lost or repeated piece would change the
  // total.
  EXPECT_EQ(big.body.size(), 3000000u);
}

// Runs against the files written in SetUpTestSuite.
TEST_F(ServerTest, StaticFilesWithRangesRedirectsAndFallback) {
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    long status;
    std::string body;  // or the Location for 301
  };
  // Range ends are inclusive, so bytes=2-4 gives three characters, "234". bytes=-3 means the last
  // three and bytes=7- means from offset 7 on; in a ten-byte file both give "789". A directory
  // without its slash, a file with one and an explicit index.html each redirect to a single
  // canonical path. The /spa route answers a missing path with the root index page, where /static
  // gives 404.
  const Case cases[] = {
      {"/static/hello.txt", {}, 200, "0123456789"},
      {"/static/hello.txt", {"Range: bytes=2-4"}, 206, "234"},
      {"/static/hello.txt", {"Range: bytes=-3"}, 206, "789"},
      {"/static/hello.txt", {"Range: bytes=7-"}, 206, "789"},
      {"/static/hello.txt", {"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"}, 304, ""},
      {"/static/docs", {}, 301, "/static/docs/"},
      {"/static/docs/", {}, 200, "docs index"},
      {"/static/docs/page.json/", {}, 301, "/static/docs/page.json"},
      {"/static/docs/index.html", {}, 301, "/static/docs/"},
      {"/static/missing.txt", {}, 404, ""},
      {"/static/..%2f..%2fetc/passwd", {}, 404, ""},
      {"/spa/missing/route", {}, 200, "<h1>index</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpOptions options;
    options.headers = c.headers;
    auto result = Fetch(Url(c.path), options);
    EXPECT_EQ(result.status, c.status) << result.body;
    if (c.status == 301) {
      EXPECT_EQ(result.Header("Location"), c.body);
    } else if (c.status != 404) {
      // The 404 rows leave the body column empty because the error body is not compared here.
      EXPECT_EQ(result.body, c.body);
    }
  }
  HttpOptions unsatisfiable;
  unsatisfiable.headers = {"Range: bytes=50-60"};
  auto out_of_range = Fetch(Url("/static/hello.txt"), unsatisfiable);
  EXPECT_EQ(out_of_range.status, 416);
  EXPECT_EQ(out_of_range.Header("Content-Range"), "bytes */10");
  auto typed = Fetch(Url("/static/docs/page.json"));
  EXPECT_EQ(typed.Header("Content-Type"), "application/json");
}

// A Location beginning with "//" would be read by browsers as another host, so the leading pair is
// reduced to one slash and the target stays on this server. A double slash further in, as in
// /a//b, is left alone.
TEST_F(ServerTest, RedirectsStaySafeAndWwwHostsRedirect) {
  EXPECT_EQ(Fetch(Url("/api/redirect?to=//evil.test/x")).Header("Location"), "/evil.test/x");
  EXPECT_EQ(Fetch(Url("/api/redirect?to=/a//b")).Header("Location"), "/a//b");

  HttpOptions www;
  www.headers = {"Host: www.example.test"};
  auto redirected = Fetch(Url("/api/health?x=1"), www);
  EXPECT_EQ(redirected.status, 307);
  EXPECT_EQ(redirected.Header("Location"), "http://example.test/api/health?x=1");
  HttpOptions other;
  other.headers = {"Host: www.other.test"};
  EXPECT_EQ(Fetch(Url("/api/health"), other).status, 200);
}

// With two addresses in the header the last one is used unless leftmost=1 asks for the first.
// Without the header the address of the connection itself is reported.
TEST_F(ServerTest, RealIpFollowsTheTrustedHeader) {
  HttpOptions options;
  options.headers = {"X-Forwarded-For: 1.1.1.1, 2.2.2.2"};
  EXPECT_EQ(Fetch(Url("/api/ip"), options).body, "2.2.2.2");
  EXPECT_EQ(Fetch(Url("/api/ip?leftmost=1"), options).body, "1.1.1.1");
  EXPECT_EQ(Fetch(Url("/api/ip")).body, "127.0.0.1");
}

// Times are chosen to overlap: the request takes 1500 ms, SIGTERM comes after about 400 ms, and
// the 5000 ms allowance leaves room for the rest.
TEST(ServerLifecycle, GracefulShutdownFinishesTheRequestInFlight) {
  ServerProcess server(kServer, {"--shutdown-ms", "5000"});
  ASSERT_TRUE(server.started());
  // The request needs its own thread because Terminate blocks this one. The future is declared
  // after the server and its destructor waits for the thread, so the captured reference stays
  // valid even if the test ends early.
  auto slow = std::async(std::launch::async, [&] { return Fetch(server.Url("/api/slow?ms=1500")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Exit status 0 means the shutdown finished within its allowance. The result is fetched
  // afterwards, when the response must already have been delivered.
  EXPECT_EQ(server.Terminate(), 0) << server.output();
  auto result = slow.get();
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "done");
  EXPECT_NE(server.output().find("stopped"), std::string::npos);
}

// The counterpart with the numbers reversed: about 2600 ms of work remain when SIGTERM arrives,
// but only 300 ms are allowed. The server then exits with 1, and the client sees a broken transfer
// instead of a response.
TEST(ServerLifecycle, ShutdownDeadlineCutsSlowRequests) {
  ServerProcess server(kServer, {"--shutdown-ms", "300"});
  ASSERT_TRUE(server.started());
  auto slow = std::async(std::launch::async, [&] { return Fetch(server.Url("/api/slow?ms=3000")); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(server.Terminate(), 1);
  EXPECT_NE(server.output().find("context deadline exceeded"), std::string::npos) << server.output();
  EXPECT_NE(slow.get().error, "");
}

// The blank line that ends the headers is left out on purpose, so the request stays incomplete and
// the server has to give up after 300 ms.
TEST(ServerLifecycle, HeaderTimeoutClosesSilentConnections) {
  ServerProcess server(kServer, {"--header-timeout-ms", "300"});
  ASSERT_TRUE(server.started());
  auto started = std::chrono::steady_clock::now();
  std::string reply = RawExchange(server.port(), "GET /api/health HTTP/1.1\r\nHost: x\r\n", std::chrono::seconds(10));
  EXPECT_EQ(reply, "");
  // RawExchange would stop by itself after 10 seconds. Staying under 8 shows that the server
  // closed the connection, with slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(Fetch(server.Url("/api/health")).status, 200);
}

TEST(ServerLifecycle, IdleTimeoutClosesKeptAliveConnections) {
  ServerProcess server(kServer, {"--idle-timeout-ms", "300"});
  ASSERT_TRUE(server.started());
  // The connection stays open after the answer until it has been idle for
  // the timeout; the exchange ends when the server closes it.
  for (const char* path : {"/api/health", "/api/hello/idle"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    std::string reply =
        RawExchange(server.port(), "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n", std::chrono::seconds(10));
    EXPECT_EQ(RawStatus(reply), 200);
    // The clock starts before the connection is made, so the elapsed time includes the full idle
    // period. Less than 300 ms would mean the server closed right after answering; 8 seconds or
    // more would suggest that the client's own 10-second limit ended the exchange.
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
  }
}

TEST(ServerTls, ServesTls12PlusAndRedirectsPlainHttp) {
  // This test doesn't use the ServerTest fixture, so it initialises curl itself and can also run
  // alone.
  curl_global_init(CURL_GLOBAL_ALL);
  TempDir dir;
  auto made = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                          (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1", "-subj",
                          "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Port 0 lets the system pick a free port for the redirect listener; redirect_port() returns the
  // one the server printed.
  ServerProcess server(kServer, {"--cert", (dir / "cert.pem").string(), "--key", (dir / "key.pem").string(),
                                 "--redirect-listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.started());

  HttpOptions trusted;
  // A self-signed certificate is its own issuer, so the same file serves as the CA.
  trusted.ca_file = (dir / "cert.pem").string();
  auto ok = Fetch(server.Url("/api/hello/tls", "https"), trusted);
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello tls");

  // Without trusting the self-signed certificate the client refuses.
  EXPECT_NE(Fetch(server.Url("/api/health", "https")).error, "");
  // Plain HTTP on the TLS port gets no answer.
  EXPECT_EQ(RawStatus(RawExchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n", std::chrono::seconds(5))), 0);

  // The redirect must switch both scheme and port, to the TLS listener's port, and keep the path
  // and query.
  auto redirect = Fetch("http://127.0.0.1:" + std::to_string(server.redirect_port()) + "/api/health?x=1");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "https://127.0.0.1:" + std::to_string(server.port()) + "/api/health?x=1");

  // TLS 1.1 and older are refused.
  auto old = RunProcess({"/usr/bin/openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                         "-tls1_1"},
                        ProcessOptions{.stdin_data = "", .cwd = {}, .env = {}, .unset = {}, .timeout_seconds = 20});
  // s_client prints this text when the handshake ended without an agreed cipher.
  EXPECT_NE(old.out.find("Cipher is (NONE)"), std::string::npos) << old.out;
  // A clean exit after the refused connections shows that they didn't bring the server down.
  EXPECT_EQ(server.Terminate(), 0);
}

}  // namespace
}  // namespace orvell::testing
