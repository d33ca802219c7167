/*
 * Exercises the router from both ends: whole requests sent through a built router, and direct
 * calls to the parts beneath it. Routes, groups and middleware are registered first, BuildMux
 * turns them into a handler or reports a conflict, and Serve runs one request through that handler
 * and returns the recorded response. Middleware order is made visible through a response header
 * that each tagged handler extends. The remaining tests cover pattern matching, path cleaning,
 * error conversion, JSON and form encoding, and what an event reads from its request.
 */
#include "router/router.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "router/form_values.h"
#include "router/request_info.h"
#include "validation/errors.h"
#include "router_test_support.h"

namespace orvell::router {
namespace {

using testing::MakeRequest;
using testing::MakeRouter;
using testing::Serve;
using testing::TestEvent;

// Middleware that leaves a trace: it appends its tag to X-Order before calling Next, so the header
// lists handlers in the order they were entered. An id lets another binding replace or remove it,
// and lower priorities run earlier.
Handler<TestEvent> Tag(std::string tag, std::string id = {}, int priority = 0) {
  return Handler<TestEvent>{[tag](TestEvent& e) -> HandlerResult {
                              std::string order(e.response().header().Get("X-Order"));
                              e.response().header().Set("X-Order", order.empty() ? tag : order + "," + tag);
                              return e.Next();
                            },
                            std::move(id), priority};
}

// A final action that answers 200 with fixed text. The text is captured by value because the
// action runs long after this call has returned.
Action<TestEvent> Say(std::string text) {
  return [text](TestEvent& e) { return e.String(200, text); };
}

TEST(Chain, RunsHandlersByPriorityAndStopsWithoutNext) {
  auto router = MakeRouter();
  // Expected order is b, a, c, d: -10 comes first, a and c tie at 0 and keep the order of binding,
  // and 5 comes last.
  router.Bind(Tag("a", "", 0)).Bind(Tag("b", "", -10)).Bind(Tag("c", "", 0)).Bind(Tag("d", "", 5));
  router.GET("/x", Say("x"));
  // This handler answers without calling Next, so the route's action is not reached and its text
  // does not appear.
  router.GET("/stop", Say("never")).BindFunc([](TestEvent& e) -> HandlerResult { return e.String(201, "stopped"); });
  auto handler = router.BuildMux();
  ASSERT_TRUE(handler);
  auto x = Serve(*handler, MakeRequest("GET", "/x"));
  EXPECT_EQ(x.headers.Get("X-Order"), "b,a,c,d");
  EXPECT_EQ(x.body, "x");
  auto stop = Serve(*handler, MakeRequest("GET", "/stop"));
  EXPECT_EQ(stop.status, 201);
  EXPECT_EQ(stop.body, "stopped");
}

// Once the chain has run to its end, another Next reports success and does not start the action
// again. The counter would show 2 if it did.
TEST(Chain, SecondNextAfterTheChainCompletedDoesNothing) {
  auto router = MakeRouter();
  int actions = 0;
  router.BindFunc([](TestEvent& e) -> HandlerResult {
    auto first = e.Next();
    auto second = e.Next();
    EXPECT_TRUE(second);
    return first;
  });
  router.GET("/x", [&](TestEvent& e) {
    ++actions;
    return e.NoContent(204);
  });
  auto handler = router.BuildMux();
  ASSERT_TRUE(handler);
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/x")).status, 204);
  EXPECT_EQ(actions, 1);
}

// A handler bound to the route under an id already used by the router takes that handler's place
// for this route alone; route /a keeps the inherited one. At -990 both run before the handler at
// -500.
TEST(Chain, SameIdReplacesTheInheritedMiddleware) {
  auto router = MakeRouter();
  router.Bind(Tag("global-limit", "klBodyLimit", -990));
  router.Bind(Tag("other", "", -500));
  router.GET("/a", Say("a"));
  router.GET("/b", Say("b")).Bind(Tag("route-limit", "klBodyLimit", -990));
  auto handler = router.BuildMux();
  ASSERT_TRUE(handler);
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/a")).headers.Get("X-Order"), "global-limit,other");
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/b")).headers.Get("X-Order"), "route-limit,other");
}

TEST(Groups, UnbindOnAChildGroupSparesItsSiblings) {
  auto router = MakeRouter();
  auto& api = router.Group("/api");
  api.Bind(Tag("X", "X"));
  auto& child = api.Group("/child");
  child.GET("/r", Say("child"));
  // Unbind comes after the route was registered and still applies to it, so a route's middleware
  // is not settled at the time of the GET call.
  child.Unbind({"X"});
  auto& sibling = api.Group("/sibling");
  sibling.GET("/r", Say("sibling"));
  auto& rebound = api.Group("/rebound");
  rebound.Unbind({"X"});
  // Binding under an id that was just unbound works: the parent's X stays out and X2 runs in its
  // place.
  rebound.Bind(Tag("X2", "X"));
  rebound.GET("/r", Say("rebound"));
  auto handler = router.BuildMux();
  ASSERT_TRUE(handler);
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/api/child/r")).headers.Get("X-Order"), "");
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/api/sibling/r")).headers.Get("X-Order"), "X");
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/api/rebound/r")).headers.Get("X-Order"), "X2");
}

// Compares registered patterns, not request paths. The method is matched without regard to case,
// an empty method stands for a route added with Any, and a path ending in a slash equals the same
// path ending in a rest wildcard.
TEST(Groups, HasRouteComparesFullPatterns) {
  auto router = MakeRouter();
  auto& api = router.Group("/api");
  api.GET("/items/{id}", Say(""));
  api.Any("/files/{path...}", Say(""));
  EXPECT_TRUE(router.HasRoute("get", "/api/items/{id}"));
  EXPECT_FALSE(router.HasRoute("POST", "/api/items/{id}"));
  EXPECT_TRUE(router.HasRoute("", "/api/files/{path...}"));
  EXPECT_TRUE(router.HasRoute("", "/api/files/"));
  EXPECT_FALSE(router.HasRoute("", "/"));
}

// The wildcard's name does not tell two patterns apart: both match the same paths. The conflict
// surfaces from BuildMux, since GET returns no error to check.
TEST(Routing, DuplicatePatternsFailTheBuild) {
  auto router = MakeRouter();
  router.GET("/x/{a}", Say(""));
  router.GET("/x/{b}", Say(""));
  auto handler = router.BuildMux();
  ASSERT_FALSE(handler);
  EXPECT_NE(handler.error().message().find("conflicts with"), std::string::npos);
}

TEST(Routing, TargetsInAbsoluteFormAndBadTargets) {
  auto router = MakeRouter();
  router.GET("/x/{id}", [](TestEvent& e) {
    return e.String(200, std::string(e.PathValue("id")) + " " + std::string(FirstValue(e.Query(), "a")));
  });
  auto handler = router.BuildMux();
  ASSERT_TRUE(handler);
  // In a target of absolute form the scheme and host are set aside, leaving the path /x/7 and the
  // query a=1.
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "http://example.test/x/7?a=1")).body, "7 1");
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/x/%41?a=%2B")).body, "A +");
  // A target must start with a slash or be in absolute form. The bare asterisk is accepted for
  // OPTIONS alone, and a malformed percent escape is refused.
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "x/7")).status, 400);
  EXPECT_EQ(Serve(*handler, MakeRequest("OPTIONS", "*")).status, 200);
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "*")).status, 400);
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/x/%zz")).status, 400);
}

TEST(Mux, MostSpecificPatternWins) {
  Mux mux;
  const char* patterns[] = {"/", "GET /a/{x}", "GET /a/b", "/a/{x}", "GET /a/{x}/{rest...}", "POST /a/b", "/c/{$}"};
  // The index of a pattern doubles as its id, so the numbers in the cases below point into the
  // patterns array.
  for (size_t i = 0; i < std::size(patterns); ++i) ASSERT_TRUE(mux.Add(patterns[i], i));
  struct Case {
    std::string method, path;
    size_t id;
  };
  // A literal segment beats a wildcard, and a pattern with a method beats the same pattern without
  // one. HEAD falls back to GET, giving 2 for /a/b, while PUT has no pattern of its own there and
  // lands on 3. The {$} ending matches /c/ exactly, so /c/d drops to the root pattern 0.
  const Case cases[] = {
      {"GET", "/a/b", 2}, {"HEAD", "/a/b", 2}, {"POST", "/a/b", 5}, {"PUT", "/a/b", 3},
      {"GET", "/a/z", 1}, {"PUT", "/a/z", 3}, {"GET", "/a/z/1/2", 4}, {"GET", "/zzz", 0},
      {"GET", "/c/", 6},  {"GET", "/c/d", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto match = mux.Find(c.method, c.path);
    ASSERT_EQ(match.outcome, Mux::Match::Outcome::kFound);
    EXPECT_EQ(match.id, c.id);
  }
  // The root pattern would match /c, yet the redirect to the registered /c/ takes precedence.
  auto redirect = mux.Find("GET", "/c");
  EXPECT_EQ(redirect.outcome, Mux::Match::Outcome::kRedirect);
  EXPECT_EQ(redirect.location, "/c/");
  // Cleaning drops the dot and the empty segment and lets the double dot remove b, which leaves
  // /a/z.
  auto unclean = mux.Find("GET", "/a/./b/..//z");
  EXPECT_EQ(unclean.outcome, Mux::Match::Outcome::kRedirect);
  EXPECT_EQ(unclean.location, "/a/z");
}

// Paths are split at slashes before they are decoded, so %2F does not start a new segment but
// turns into a slash inside the value.
TEST(Mux, WildcardValuesAreDecodedSegments) {
  Mux mux;
  ASSERT_TRUE(mux.Add("GET /a/{x}/{rest...}", 0));
  ASSERT_TRUE(mux.Add("GET /b/", 1));
  struct Case {
    std::string path;
    PathValues values;
  };
  // A rest wildcard takes the remaining segments with their slashes, and may be empty when the
  // path ends in a slash.
  const Case cases[] = {
      {"/a/one/two/three", {{"x", "one"}, {"rest", "two/three"}}},
      {"/a/o%20ne/t%2Fwo", {{"x", "o ne"}, {"rest", "t/wo"}}},
      {"/a/%41/", {{"x", "A"}, {"rest", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto match = mux.Find("GET", c.path);
    ASSERT_EQ(match.outcome, Mux::Match::Outcome::kFound);
    EXPECT_EQ(match.values, c.values);
  }
  // Both a non-hex escape and one cut short by the end of the path make the path invalid, instead
  // of being taken literally.
  EXPECT_EQ(mux.Find("GET", "/a/%zz/b").outcome, Mux::Match::Outcome::kInvalidPath);
  EXPECT_EQ(mux.Find("GET", "/a/%4").outcome, Mux::Match::Outcome::kInvalidPath);
  // The escape %62 decodes to b and so matches the subtree /b/, but the redirect keeps the path as
  // the client wrote it.
  auto escaped_subtree = mux.Find("GET", "/%62");
  EXPECT_EQ(escaped_subtree.outcome, Mux::Match::Outcome::kRedirect);
  EXPECT_EQ(escaped_subtree.location, "/%62/");
}

TEST(Mux, RejectsBadPatterns) {
  Mux mux;
  // In order: no leading slash, an unclosed brace, a rest wildcard and an end marker that are not
  // last, a repeated name, a wildcard filling just part of a segment, and a name starting with a
  // digit.
  for (const char* pattern : {"x", "/{a", "/{a...}/b", "/{$}/x", "/{a}/{a}", "/a{b}", "/{1a}"}) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(mux.Add(pattern, 0));
  }
}

TEST(Paths, CleanPathAndSafeRedirect) {
  // A trailing slash survives cleaning and a final dot segment leaves one behind. Double dots
  // cannot climb above the root, a missing leading slash is added, and three dots are an ordinary
  // name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a//b/./c/../d/", "/a/b/d/"}, {"/../x", "/x"}, {"/", "/"},      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},             {"/a/.", "/a/"}, {"/a/..", "/"},  {"a/b", "/a/b"},
      {"", "/"},                      {"/a//", "/a/"}, {"/./a", "/a"},  {"/a/.../b", "/a/.../b"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(CleanPath(path), clean) << path;
  // Browsers read a location starting with two slashes, or a slash and a backslash, as a host
  // name. The leading run is cut to one slash, while doubled slashes further in are left alone.
  EXPECT_EQ(SafeRedirectPath("//evil/x"), "/evil/x");
  EXPECT_EQ(SafeRedirectPath("/\\evil"), "/evil");
  EXPECT_EQ(SafeRedirectPath("/"), "/");
  EXPECT_EQ(SafeRedirectPath("/a//b"), "/a//b");
}

TEST(ApiErrors, SentencesDefaultsAndConversion) {
  // Trims the text, capitalises the first letter and adds a full stop unless the text already ends
  // in punctuation. Empty text stays empty.
  EXPECT_EQ(Sentence("  hello world "), "Hello world.");
  EXPECT_EQ(Sentence("done!"), "Done!");
  EXPECT_EQ(Sentence("why?"), "Why?");
  EXPECT_EQ(Sentence(""), "");
  // With no message given, the standard text for the status is used and made into a sentence.
  EXPECT_EQ(NewApiError(418, "").message(), "I'm a teapot.");
  EXPECT_EQ(NewNotFoundError().message(), "The requested resource wasn't found.");
  EXPECT_EQ(NewTooManyRequestsError().status(), 429);
  // A missing file and an empty database result both become 404, the latter recognised here from
  // an error carrying just its text.
  EXPECT_EQ(ToApiError(Error::FromErrno(ENOENT)).status(), 404);
  EXPECT_EQ(ToApiError(Error("sql: no rows in result set")).status(), 404);
  // Any other plain error becomes a 400 with a general message. The original text stays reachable
  // through raw() and is kept out of the message.
  auto generic = ToApiError(Error("database exploded"));
  EXPECT_EQ(generic.status(), 400);
  EXPECT_EQ(generic.message(), "Something went wrong while processing your request.");
  ASSERT_TRUE(generic.raw());
  EXPECT_EQ(generic.raw()->message(), "database exploded");
}

// Items with a code and a message pass, at nested levels too, with the message made into a
// sentence. Anything else is replaced by a general entry, so internal text does not reach the
// client. The {{.max}} placeholder is left as it is, with its params beside it.
TEST(ApiErrors, SafeErrorDataRevealsOnlyCodedItems) {
  auto data = boost::json::parse(R"({
    "title": {"code": "validation_length_too_long", "message": "the length must be no more than {{.max}}", "params": {"max": 5}},
    "nested": {"0": {"code": "validation_required", "message": "cannot be blank"}},
    "raw": "secret internal text",
    "number": 3
  })");
  auto safe = SafeErrorData(data);
  EXPECT_EQ(safe, boost::json::parse(R"({
    "title": {"code": "validation_length_too_long", "message": "The length must be no more than {{.max}}.", "params": {"max": 5}},
    "nested": {"0": {"code": "validation_required", "message": "Cannot be blank."}},
    "raw": {"code": "validation_invalid_value", "message": "Invalid value."},
    "number": {"code": "validation_invalid_value", "message": "Invalid value."}
  })"));
  // Data that is not an object has no named items, so the result is empty.
  EXPECT_TRUE(SafeErrorData(boost::json::value("text")).empty());
}

// ToError packs the field errors into an ordinary Error, and NewBadRequestError unpacks them into
// data. Empty params are left out of the JSON.
TEST(ApiErrors, ValidationErrorsCarriedByAnErrorBecomeData) {
  validation::Errors errors;
  errors.Set("title", validation::FieldError{"validation_required", "cannot be blank", {}});
  auto api = NewBadRequestError("Failed to create record.", validation::ToError(errors));
  EXPECT_EQ(api.status(), 400);
  EXPECT_EQ(EncodeJson(api.ToJson()),
            "{\"data\":{\"title\":{\"code\":\"validation_required\",\"message\":\"Cannot be blank.\"}},"
            "\"message\":\"Failed to create record.\",\"status\":400}\n");
  ASSERT_TRUE(api.raw());
  // An error without field errors adds nothing to data.
  EXPECT_TRUE(NewBadRequestError("x", Error("plain text")).data().empty());
}

TEST(Json, EncodingEscapesHtmlAndPrintsNumbersPlainly) {
  // The string ends in the UTF-8 bytes of U+2028, which is escaped along with the angle brackets
  // and the ampersand. A whole double prints without a fraction, and very small or large ones use
  // an exponent.
  boost::json::value value = {{"s", "<a&b>\xe2\x80\xa8"}, {"i", 3}, {"d", 1.0}, {"f", -1.5}, {"tiny", 1e-7}, {"huge", 1e21}};
  EXPECT_EQ(EncodeJson(value),
            "{\"s\":\"\\u003ca\\u0026b\\u003e\\u2028\",\"i\":3,\"d\":1,\"f\":-1.5,\"tiny\":1e-7,\"huge\":1e+21}\n");
  // A byte that is not valid UTF-8 is written as the escaped replacement character.
  EXPECT_EQ(EncodeJson(boost::json::string("\xff")), "\"\\ufffd\"\n");
  // The literal is split before the e because a hex escape in C++ takes as many hex digits as
  // follow, and would read the two as one number.
  EXPECT_EQ(EncodeJson(boost::json::string("ab\"c\\d\n\x01" "e")), "\"ab\\\"c\\\\d\\n\\u0001e\"\n");
}

TEST(Forms, InferenceAndUnmarshalling) {
  struct Case {
    std::string text;
    boost::json::value expected;
  };
  // Text becomes a number just where nothing of its spelling is lost: 1 and -2.5 convert, while
  // 1.0, 007 and 1e3 stay strings.
  const Case cases[] = {
      {"true", true}, {"false", false}, {"1", 1.0},     {"-2.5", -2.5},     {"1.0", "1.0"},
      {"007", "007"}, {"1e3", "1e3"},   {"", ""},       {"-", "-"},         {"abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(InferValue(c.text), c.expected);
  }
  boost::json::object dst;
  // Repeated keys gather into an array, so a gives [1,2]. The @jsonPayload value decodes to an
  // object whose b replaces the true set by the plain field.
  ASSERT_TRUE(UnmarshalForm(ParseQuery("a=1&a=2&b=true&c=007&@jsonPayload=%7B%22b%22%3A%22x%22%7D"), dst));
  EXPECT_EQ(EncodeJson(dst), "{\"a\":[1,2],\"b\":\"x\",\"c\":\"007\"}\n");
  boost::json::object bad;
  // The payload has to be a JSON object; an array has no keys to merge.
  EXPECT_FALSE(UnmarshalForm({{"@jsonPayload", "[1]"}}, bad));
  std::string problem;
  // A pair with a bad escape and a pair containing a semicolon are skipped and reported through
  // problem, while b=2 is still returned.
  auto values = ParseQuery("a=%zz&b=2&c;d=1", &problem);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, "b");
  EXPECT_FALSE(problem.empty());
}

TEST(Events, HelpersSetTypesAndValidateRedirects) {
  auto router = MakeRouter();
  router.GET("/json", [](TestEvent& e) { return e.JSON(200, {{"a", 1}}); });
  // JSON leaves a Content-Type set earlier in place, whereas Stream, in the next route, overwrites
  // it with its own argument.
  router.GET("/typed", [](TestEvent& e) {
    e.response().header().Set("Content-Type", "application/custom+json");
    return e.JSON(200, {{"a", 1}});
  });
  router.GET("/stream", [](TestEvent& e) {
    e.response().header().Set("Content-Type", "text/plain");
    // The callback holds calls by reference, so it must not be used after Stream returns. The
    // first call delivers one byte and the second returns 0, which ends the stream.
    int calls = 0;
    return e.Stream(200, "application/octet-stream", [&](char* out, size_t) -> Result<size_t> {
      if (calls++ > 0) return 0;
      out[0] = 'z';
      return 1;
    });
  });
  // 200 is not a redirect status, so Redirect returns an error and the client gets a 500 without
  // being sent on.
  router.GET("/redirect", [](TestEvent& e) { return e.Redirect(200, "/x"); });
  router.GET("/xml", [](TestEvent& e) { return e.XML(200, "<a/>"); });
  router.GET("/cookie", [](TestEvent& e) {
    e.SetCookie({.name = "n", .value = "v", .path = "/", .max_age = 60, .secure = true, .http_only = true, .same_site = "Lax"});
    return e.NoContent(204);
  });
  auto handler = router.BuildMux();
  ASSERT_TRUE(handler);
  auto json = Serve(*handler, MakeRequest("GET", "/json"));
  EXPECT_EQ(json.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(json.body, "{\"a\":1}\n");
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/typed")).headers.Get("Content-Type"), "application/custom+json");
  auto stream = Serve(*handler, MakeRequest("GET", "/stream"));
  EXPECT_EQ(stream.headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(stream.body, "z");
  auto redirect = Serve(*handler, MakeRequest("GET", "/redirect"));
  EXPECT_EQ(redirect.status, 500);
  EXPECT_EQ(redirect.body, "{\"data\":{},\"message\":\"Invalid redirect status code.\",\"status\":500}\n");
  auto xml = Serve(*handler, MakeRequest("GET", "/xml"));
  // The element passed in is 4 characters long; the other 39 are put in front of it by XML.
  EXPECT_EQ(xml.body.size(), 39u + 4u);
  EXPECT_EQ(xml.headers.Get("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(Serve(*handler, MakeRequest("GET", "/cookie")).headers.Get("Set-Cookie"),
            "n=v; Path=/; Max-Age=60; HttpOnly; Secure; SameSite=Lax");
}

TEST(Events, PathIsTheDecodedRawPath) {
  struct Case {
    std::string target, path, raw_path;
  };
  // Path is decoded and RawPath is not, and neither includes the query. After decoding, c%2Fd
  // looks like two segments, so telling them apart needs the raw form.
  const Case cases[] = {
      {"/files/a.txt?x=1", "/files/a.txt", "/files/a.txt"},
      {"/files/a%20b/c%2Fd", "/files/a b/c/d", "/files/a%20b/c%2Fd"},
      {"/files/trailing/", "/files/trailing/", "/files/trailing/"},
      {"/files/%41", "/files/A", "/files/%41"},
  };
  for (const auto& c : cases) {
    auto router = MakeRouter();
    router.GET("/files/{path...}", [](TestEvent& e) { return e.String(200, e.Path() + " " + e.RawPath()); });
    auto handler = router.BuildMux();
    ASSERT_TRUE(handler);
    EXPECT_EQ(Serve(*handler, MakeRequest("GET", c.target)).body, c.path + " " + c.raw_path) << c.target;
  }
}

TEST(RequestInfo, BuildsSnakeCaseHeadersAndBindsTheBody) {
  EXPECT_EQ(SnakeCase("Content-Type"), "content_type");
  EXPECT_EQ(SnakeCase("X-Token"), "x_token");
  // A run of capitals counts as one word, so ID becomes id and not i_d. Leading and doubled
  // underscores vanish.
  EXPECT_EQ(SnakeCase("userAgentID"), "user_agent_id");
  EXPECT_EQ(SnakeCase("__a__b"), "a_b");

  auto request = MakeRequest("POST", "/x?q=1&q=2", R"({"a":1})", "application/json");
  request.headers.Add("X-Token", "t");
  testing::RecordingWriter writer;
  // The event works on this request and writer, so both are declared before it and outlive it.
  TestEvent event(request, writer);
  auto info = BuildRequestInfo(event);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->context, "default");
  EXPECT_EQ(info->method, "POST");
  // With q given twice, the first value is the one kept.
  EXPECT_EQ(info->query, boost::json::parse(R"({"q":"1"})"));
  EXPECT_EQ(info->headers.at("x_token"), "t");
  EXPECT_EQ(info->body, boost::json::parse(R"({"a":1})"));
  // The context is read from the event's store under this key, with default used until something
  // is set.
  event.Set("infoContext", std::string("realtime"));
  EXPECT_EQ(InfoContext(event), "realtime");
  // The body stays readable after binding.
  EXPECT_EQ(*request.body->ReadAll(), R"({"a":1})");
}

TEST(RealIp, TrustedHeadersAndCanonicalForms) {
  auto request = MakeRequest("GET", "/");
  request.remote_ip = "::1";
  request.headers.Add("X-Forwarded-For", "9.9.9.9");
  request.headers.Add("X-Forwarded-For", "1.1.1.1, bad, 2.2.2.2");
  testing::RecordingWriter writer;
  TestEvent event(request, writer);
  EXPECT_EQ(event.RemoteIP(), "0000:0000:0000:0000:0000:0000:0000:0001");
  // Header names are tried in order, so the absent X-Real-IP falls through to the next. With false
  // the rightmost address wins, with true the leftmost.
  EXPECT_EQ(event.RealIP({"X-Real-IP", "X-Forwarded-For"}, false), "2.2.2.2");
  EXPECT_EQ(event.RealIP({"X-Forwarded-For"}, true), "1.1.1.1");
  // When no listed header is present, the connection's own address is used.
  EXPECT_EQ(event.RealIP({"X-Real-IP"}, true), "0000:0000:0000:0000:0000:0000:0000:0001");
  // An IPv4 address mapped into IPv6 is reduced to its dotted form, so one client does not appear
  // under two spellings.
  EXPECT_EQ(CanonicalIP("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(CanonicalIP("nope"), "");
  // Text that is not exactly one address gives an empty string: a part above 255, too few or too
  // many parts, a leading zero or a trailing space. Brackets around an IPv6 address are accepted
  // and removed.
  for (auto [text, canonical] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"10.0.0.1", "10.0.0.1"},
           {"255.255.255.255", "255.255.255.255"},
           {"0.0.0.0", "0.0.0.0"},
           {"256.1.1.1", ""},
           {"1.2.3", ""},
           {"1.2.3.4.5", ""},
           {"1.2.3.", ""},
           {"01.2.3.4", ""},
           {"1.2.3.4 ", ""},
           {"[::1]", "0000:0000:0000:0000:0000:0000:0000:0001"},
       }) {
    EXPECT_EQ(CanonicalIP(text), canonical) << text;
  }
}

}  // namespace
}  // namespace orvell::router
