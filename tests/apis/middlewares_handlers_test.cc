// The middlewares run directly on a request event, for the configuration
// options that the server's own setup does not use.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apis/middlewares/basic.h"
#include "apis/middlewares/cors.h"
#include "apis/middlewares/gzip.h"
#include "core/base_app.h"
#include "gunzip.h"
#include "router/router_test_support.h"
#include "support/temp_dir.h"

namespace orvell::middlewares {
namespace {

using router::testing::MakeRequest;
using router::testing::RecordingWriter;
using orvell::testing::Gunzip;


// Calls a middleware's function directly on a hand-built request event, while a `RecordingWriter`
// collects what would go to the client. `Run` installs the given action as the next step and notes
// in `next_called_` whether the middleware got that far, which tells an answer of its own from a
// pass-through. No router turns errors into responses here, so a failure is checked in the
// returned result and the writer stays untouched. Each test gets its own application and
// directory.
class MiddlewareHandlersTest : public ::testing::Test {
 protected:
  // Runs `middleware` for `request` with `action` as the rest of the chain.
  router::HandlerResult Run(const Middleware& middleware, http::Request& request, RecordingWriter& writer,
                            std::function<router::HandlerResult(RequestEvent&)> action) {
    RequestEvent event(request, writer, app_);
    // One test may call `Run` several times, so the flag must not carry over from the call before.
    next_called_ = false;
    // Capturing by reference works because the event and the action both live until `Run` returns,
    // and the chain runs within that time.
    event.SetNextFunc([&] {
      next_called_ = true;
      return action(event);
    });
    return middleware.func(event);
  }

  // Static, because it is called while the members of the fixture are still being initialised.
  static BaseAppConfig Config(const testing::TempDir& dir) {
    BaseAppConfig config;
    config.data_dir = (dir / "kl_data").string();
    return config;
  }

  testing::TempDir dir_;
  // Must stay below `dir_`: members are initialised in order of declaration, and `Config` reads
  // the path. In reverse order, the application is destroyed before its directory.
  BaseApp app_{Config(dir_)};
  bool next_called_ = false;
};

// Succeeds without writing, so whatever a writer holds afterwards comes from the middleware.
router::HandlerResult Nothing(RequestEvent&) { return {}; }

TEST_F(MiddlewareHandlersTest, CorsWithCredentialsAndConfiguredHeaders) {
  CorsConfig config;
  config.allow_origins = {"*"};
  config.allow_credentials = true;
  config.allow_headers = {"Authorization", "Content-Type"};
  config.expose_headers = {"X-Total"};
  config.max_age = 600;
  auto cors = Cors(config);

  auto preflight = MakeRequest("OPTIONS", "/api/x");
  preflight.headers.Add("Origin", "https://site.example");
  preflight.headers.Add("Access-Control-Request-Headers", "X-Other");
  RecordingWriter answer;
  ASSERT_TRUE(Run(cors, preflight, answer, Nothing));
  // The middleware answers the preflight itself and does not pass it on.
  EXPECT_FALSE(next_called_);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(answer.headers.Get("Access-Control-Allow-Credentials"), "true");
  // A configured list takes precedence: the requested `X-Other` is not echoed.
  EXPECT_EQ(answer.headers.Get("Access-Control-Allow-Headers"), "Authorization,Content-Type");
  EXPECT_EQ(answer.headers.Get("Access-Control-Max-Age"), "600");
  // The exposed headers belong to actual answers and the maximum age to preflights. The simple
  // request below checks the reverse.
  EXPECT_FALSE(answer.headers.Has("Access-Control-Expose-Headers"));

  auto simple = MakeRequest("GET", "/api/x");
  simple.headers.Add("Origin", "https://site.example");
  RecordingWriter passed;
  ASSERT_TRUE(Run(cors, simple, passed, Nothing));
  EXPECT_TRUE(next_called_);
  EXPECT_EQ(passed.headers.Get("Access-Control-Expose-Headers"), "X-Total");
  EXPECT_FALSE(passed.headers.Has("Access-Control-Max-Age"));

  // The unsafe switch echoes the origin instead of "*".
  config.unsafe_wildcard_origin_with_allow_credentials = true;
  RecordingWriter echoed;
  // `Cors` is called again so that the changed switch is part of the configuration it is built
  // from. Browsers reject `*` for requests with credentials, so only an echoed origin works for
  // them.
  ASSERT_TRUE(Run(Cors(config), simple, echoed, Nothing));
  EXPECT_EQ(echoed.headers.Get("Access-Control-Allow-Origin"), "https://site.example");
}

TEST_F(MiddlewareHandlersTest, CorsDecisionFunction) {
  CorsConfig config;
  // The function has three outcomes: allowed, not allowed and failed. A refused origin still
  // passes down the chain without the header, whereas a failed lookup makes the whole request
  // fail.
  config.allow_origin_func = [](RequestEvent&, std::string_view origin) -> Result<bool> {
    if (origin == "https://broken.example") return Fail("lookup failed");
    return origin == "https://ok.example";
  };
  auto cors = Cors(config);
  struct Case {
    const char* origin;
    bool ok;
    const char* allowed;
  };
  for (const Case& c : {Case{"https://ok.example", true, "https://ok.example"}, Case{"https://no.example", true, ""},
                        Case{"https://broken.example", false, ""}}) {
    auto request = MakeRequest("GET", "/");
    request.headers.Add("Origin", c.origin);
    RecordingWriter writer;
    auto result = Run(cors, request, writer, Nothing);
    EXPECT_EQ(result.has_value(), c.ok) << c.origin;
    EXPECT_EQ(writer.headers.Get("Access-Control-Allow-Origin"), c.allowed) << c.origin;
  }
}

TEST_F(MiddlewareHandlersTest, GzipBuffersUpToTheMinimumThenCompresses) {
  auto gzip = GzipWithConfig({.level = 9, .min_length = 100});
  ASSERT_TRUE(gzip);
  auto request = MakeRequest("GET", "/");
  request.headers.Add("Accept-Encoding", "gzip");
  RecordingWriter writer;
  // This is the uncompressed size, 60 + 50 bytes. It would be wrong for the compressed body, so
  // the middleware has to remove it.
  writer.headers.Set("Content-Length", "110");
  ASSERT_TRUE(Run(*gzip, request, writer, [&](RequestEvent& event) -> router::HandlerResult {
    event.response().WriteHeader(201);
    // The headers cannot change once the status is out, and whether to compress is not known yet.
    EXPECT_EQ(writer.status, 0) << "the status waits for the body";
    // The event counts as written although nothing has reached the real writer.
    EXPECT_TRUE(event.Written());
    EXPECT_TRUE(event.response().Write(std::string(60, 'x')));
    // 60 bytes are below the minimum of 100 and stay in the buffer. The next 50 make 110, which
    // starts compression and releases the status with the headers.
    EXPECT_TRUE(writer.body.empty());
    EXPECT_TRUE(event.response().Write(std::string(50, 'y')));
    EXPECT_EQ(writer.status, 201);
    return {};
  }));
  EXPECT_EQ(writer.headers.Get("Content-Encoding"), "gzip");
  EXPECT_FALSE(writer.headers.Has("Content-Length"));
  // `Gunzip` returns a marker text for an unfinished stream, so this also proves that the
  // middleware closes the stream after the handler returns.
  EXPECT_EQ(Gunzip(writer.body), std::string(60, 'x') + std::string(50, 'y'));
}

TEST_F(MiddlewareHandlersTest, GzipFlushCompressesAtOnce) {
  auto request = MakeRequest("GET", "/");
  request.headers.Add("Accept-Encoding", "gzip");
  RecordingWriter writer;
  ASSERT_TRUE(Run(*GzipWithConfig({.level = 0, .min_length = 1000}), request, writer, [&](RequestEvent& event) -> router::HandlerResult {
    EXPECT_TRUE(event.response().Write("hello "));
    // Only 6 of the 1000 bytes have been written. A flush cannot wait for more, so it settles on
    // compression right away, and `world` must then continue the same stream.
    EXPECT_TRUE(event.Flush());
    EXPECT_EQ(writer.headers.Get("Content-Encoding"), "gzip");
    EXPECT_FALSE(writer.body.empty()) << "flushed data reaches the client";
    EXPECT_TRUE(event.response().Write("world"));
    return {};
  }));
  EXPECT_EQ(Gunzip(writer.body), "hello world");
}

TEST_F(MiddlewareHandlersTest, GzipRestoresTheWriterForErrors) {
  auto request = MakeRequest("GET", "/");
  request.headers.Add("Accept-Encoding", "gzip");
  RecordingWriter writer;
  // Built here instead of through `Run`, because the event is inspected after the middleware has
  // returned and the one in `Run` would be gone by then.
  RequestEvent event(request, writer, app_);
  event.SetNextFunc([&]() -> router::HandlerResult { return std::unexpected(event.BadRequestError()); });
  auto result = Gzip().func(event);
  ASSERT_FALSE(result);
  // Compares addresses: the event must point to the original writer again, not to the compressing
  // one.
  EXPECT_EQ(&event.response(), &writer);
  // Nothing has been sent, so the status of the error answer can still be chosen.
  EXPECT_EQ(writer.status, 0);
  EXPECT_FALSE(writer.headers.Has("Content-Encoding"));
}

TEST_F(MiddlewareHandlersTest, PanicRecoverTurnsExceptionsInto500) {
  auto request = MakeRequest("GET", "/");
  RecordingWriter writer;
  auto result = Run(PanicRecover(), request, writer, [](RequestEvent&) -> router::HandlerResult {
    throw std::logic_error("broken invariant");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().status(), 500);
  EXPECT_EQ(result.error().message(), "Something went wrong while processing your request.");
  ASSERT_TRUE(result.error().raw());
  // The cause is kept in the raw error, apart from the public message. Only its beginning is
  // compared, as more text may follow the exception's message.
  EXPECT_TRUE(result.error().raw()->message().starts_with("[PANIC RECOVER] broken invariant ")) << result.error().raw()->message();
  EXPECT_TRUE(result.error().data().empty());
}

TEST_F(MiddlewareHandlersTest, BodyLimitChecksDeclaredAndActualSizes) {
  struct Case {
    int64_t limit;
    size_t body;
    int64_t declared;
    bool passes;
  };
  // A declared size of -1 means that no length was given, so the 11 actual bytes have to be
  // counted. `{10, 0, 11}` is refused on the declaration alone. Limits of 0 and -1 switch the
  // check off, and `UINT64_MAX`, which does not fit into `int64_t`, must not turn into a small
  // limit.
  for (const Case& c : {Case{10, 10, 10, true}, Case{10, 11, 11, false}, Case{10, 11, -1, false},
                        Case{10, 0, 11, false}, Case{0, 1000, 1000, true}, Case{-1, 1000, 1000, true},
                        Case{SaturatingBodyLimit(UINT64_MAX), 1000, 1000, true}}) {
    auto request = MakeRequest("POST", "/", std::string(c.body, 'x'), "text/plain");
    request.content_length = c.declared;
    RecordingWriter writer;
    // `Nothing` does not read the body, so a refusal has to come from the middleware itself.
    auto result = Run(BodyLimit(c.limit), request, writer, Nothing);
    EXPECT_EQ(result.has_value(), c.passes) << c.limit << " " << c.body << " " << c.declared;
    if (!result) {
      EXPECT_EQ(result.error().status(), 413);
      EXPECT_EQ(result.error().message(), "Request entity too large.");
    }
  }
}

}  // namespace
}  // namespace orvell::middlewares
