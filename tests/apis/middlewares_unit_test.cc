/*
 * Exercises the helpers behind the request middlewares by calling them directly, without a server
 * or real requests. The rate limiting tests build up in layers: a single client's window, then a
 * limiter that keeps one window per client address, then a registry that hands out limiters by
 * key. Time is passed in as a plain number, so window edges are tested exactly and nothing sleeps.
 * The remaining tests feed tables or single values to functions for address matching, origin
 * matching, content type guessing, body limits and gzip settings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apis/middlewares/basic.h"
#include "apis/middlewares/client_ip.h"
#include "apis/middlewares/cors.h"
#include "apis/middlewares/gzip.h"
#include "apis/middlewares/rate_limiter.h"
#include "apis/middlewares/sniff.h"

namespace orvell::middlewares {
namespace {

TEST(MiddlewareRateClientTest, CountsRequestsInFixedWindows) {
  // Two requests per window of length 10.
  RateClient client(2, 10);
  // A new client starts with an expired window.
  EXPECT_TRUE(client.Consume(1000));
  EXPECT_TRUE(client.Consume(1005));
  EXPECT_FALSE(client.Consume(1009));
  // Asked twice at 1009 to show that a refusal neither frees a slot nor pushes the window back:
  // the request at 1010 still gets through.
  EXPECT_FALSE(client.Consume(1009));
  // The window restarts full once its interval has passed, counted from
  // its first request.
  EXPECT_TRUE(client.Consume(1010));
  EXPECT_TRUE(client.Consume(1010));
  // The second window began at 1010 and runs until 1020, so at 1019 its two requests are still
  // spent.
  EXPECT_FALSE(client.Consume(1019));
  EXPECT_TRUE(client.Consume(1500));
}

TEST(MiddlewareRateClientTest, ExpiresAfterItsWindowAndTheGrace) {
  RateClient client(1, 10);
  ASSERT_TRUE(client.Consume(1000));
  // The window ends at 1010 and the grace of 1800 brings that to 2810. The comparison is strict:
  // at exactly 2810 the client is kept, at 2811 it has expired.
  EXPECT_FALSE(client.Expired(1000 + 10 + 1800, 1800));
  EXPECT_TRUE(client.Expired(1000 + 10 + 1801, 1800));
}

TEST(MiddlewareRateLimiterTest, KeepsClientsApartAndCleansOldOnes) {
  RateLimiter limiter(1, 60);
  EXPECT_TRUE(limiter.Allow("1.1.1.1", 1000));
  EXPECT_FALSE(limiter.Allow("1.1.1.1", 1001));
  EXPECT_TRUE(limiter.Allow("2.2.2.2", 1001));
  EXPECT_TRUE(limiter.Allow("3.3.3.3", 2000));
  EXPECT_EQ(limiter.ClientCount(), 3u);

  // 1.1.1.1 and 2.2.2.2 ended their windows at 1060/1061; 3.3.3.3 at 2060.
  limiter.Clean(1061 + RateLimiter::kMinDeleteInterval);
  EXPECT_EQ(limiter.ClientCount(), 2u) << "only a window ended more than the grace ago goes";
  limiter.Clean(1062 + RateLimiter::kMinDeleteInterval);
  EXPECT_EQ(limiter.ClientCount(), 1u);
  // A forgotten client starts afresh.
  EXPECT_TRUE(limiter.Allow("1.1.1.1", 1062 + RateLimiter::kMinDeleteInterval));
}

TEST(MiddlewareRateLimiterTest, CleaningManyClientsKeepsTheRest) {
  RateLimiter limiter(1, 1);
  // These windows end at 1, long before the cleaning at 5000, so a single Clean call has 700
  // entries to drop.
  for (int i = 0; i < 700; ++i) limiter.Allow("old" + std::to_string(i), 0);
  limiter.Allow("recent", 5000);
  limiter.Clean(5000);
  EXPECT_EQ(limiter.ClientCount(), 1u);
  // The survivor keeps its spent allowance too; an entry rebuilt by the cleaning would let this
  // request through.
  EXPECT_FALSE(limiter.Allow("recent", 5000));
}

TEST(MiddlewareRateLimitersTest, CreatesOneLimiterPerKeyAndResets) {
  RateLimiters limiters;
  auto first = limiters.Get("a", 1, 10);
  // The numbers only matter when a key is first seen, so 99 and 99 are ignored here.
  EXPECT_EQ(limiters.Get("a", 99, 99), first) << "an existing limiter keeps its allowance";
  EXPECT_NE(limiters.Get("b", 1, 10), first);
  EXPECT_TRUE(first->Allow("ip", 100));
  // Fetched again by key, the limiter shares the count spent through the earlier handle.
  EXPECT_FALSE(limiters.Get("a", 1, 10)->Allow("ip", 101));
  limiters.Reset();
  EXPECT_EQ(limiters.Length(), 0u);
  // 102 still lies in the old window from 100 to 110, so only a new limiter can allow it.
  EXPECT_TRUE(limiters.Get("a", 1, 10)->Allow("ip", 102));
}

TEST(MiddlewareIPInListTest, MatchesAddressesAndRanges) {
  struct Case {
    const char* ip;
    std::vector<std::string> list;
    bool expected;
  };
  for (const Case& c : {
           Case{"127.0.0.1", {"127.0.0.1"}, true},
           Case{"127.0.0.2", {"127.0.0.1"}, false},
           Case{"10.1.2.3", {"192.168.0.0/16", "10.0.0.0/8"}, true},
           Case{"11.1.2.3", {"10.0.0.0/8"}, false},
           Case{"10.1.2.3", {"10.1.2.3/32"}, true},
           Case{"10.1.2.4", {"10.1.2.3/31"}, false},
           Case{"10.1.2.2", {"10.1.2.3/31"}, true},
           Case{"8.8.8.8", {"0.0.0.0/0"}, true},
           Case{"2001:0db8:0000:0000:0000:0000:0000:0001", {"2001:db8::/32"}, true},
           Case{"2001:0db9:0000:0000:0000:0000:0000:0001", {"2001:db8::/32"}, false},
           Case{"::1", {"::1"}, true},
           Case{"0000:0000:0000:0000:0000:0000:0000:0001", {"::1"}, true},
           Case{"8.8.8.8", {"::/0"}, false},
           Case{"10.0.0.1", {"10.0.0.0/33", "10.0.0.0/x", "not an ip", ""}, false},
           Case{"not an ip", {"0.0.0.0/0"}, false},
           Case{"", {"127.0.0.1"}, false},
       }) {
    EXPECT_EQ(IPInList(c.ip, c.list), c.expected) << c.ip;
  }
}

TEST(MiddlewareCorsMatchTest, SubdomainWildcards) {
  struct Case {
    const char* origin;
    const char* pattern;
    bool expected;
  };
  // The wildcard may span several labels but needs at least one, and the schemes must agree. A
  // pattern without a wildcard gives false even for an identical origin, so this function does not
  // cover exact matches.
  for (const Case& c : {
           Case{"https://a.example.com", "https://*.example.com", true},
           Case{"https://a.b.example.com", "https://*.example.com", true},
           Case{"https://example.com", "https://*.example.com", false},
           Case{"http://a.example.com", "https://*.example.com", false},
           Case{"https://a.example.org", "https://*.example.com", false},
           Case{"https://a.example.com", "https://a.example.com", false},
           Case{"a.example.com", "https://*.example.com", false},
       }) {
    EXPECT_EQ(MatchSubdomain(c.origin, c.pattern), c.expected) << c.origin << " " << c.pattern;
  }
}

TEST(MiddlewareCorsMatchTest, WildcardPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // A question mark stands for exactly one character, so four of them take port 5173 but not
  // 51730. The pattern has to cover the whole text, which is why "exact" refuses "exactly".
  for (const Case& c : {
           Case{"http://localhost:*", "http://localhost:5173", true},
           Case{"http://localhost:*", "http://localhost", false},
           Case{"http://localhost:????", "http://localhost:5173", true},
           Case{"http://localhost:????", "http://localhost:51730", false},
           Case{"https://*.example.com", "https://a.b.example.com", true},
           Case{"https://*.example.com", "https://example.com", false},
           Case{"*", "anything", true},
           Case{"a*b*c", "axxbyyc", true},
           Case{"a*b*c", "axxbyy", false},
           Case{"exact", "exact", true},
           Case{"exact", "exactly", false},
       }) {
    // The pattern comes first here, while MatchSubdomain takes the origin first; both are strings,
    // so a swap would still compile.
    EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.expected) << c.pattern << " " << c.text;
  }
}

TEST(MiddlewareSniffTest, GuessesCommonTypes) {
  EXPECT_EQ(SniffContentType("  <!doctype html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(SniffContentType("<p>hi</p>"), "text/html; charset=utf-8");
  EXPECT_EQ(SniffContentType("<?xml version=\"1.0\"?>"), "text/xml; charset=utf-8");
  EXPECT_EQ(SniffContentType("\x89PNG\r\n\x1A\n...."), "image/png");
  // JSON gets no type of its own and counts as plain text.
  EXPECT_EQ(SniffContentType("{\"a\":1}"), "text/plain; charset=utf-8");
  EXPECT_EQ(SniffContentType(std::string("\x01\x02\x03", 3)), "application/octet-stream");
}

TEST(MiddlewareBodyLimitTest, HugeConfiguredSizesStayLimits) {
  EXPECT_EQ(SaturatingBodyLimit(0), 0);
  EXPECT_EQ(SaturatingBodyLimit(1024), 1024);
  // A plain cast of this value to a signed 64-bit integer would give -1, so it is capped at the
  // largest signed value.
  EXPECT_EQ(SaturatingBodyLimit(UINT64_MAX), INT64_MAX);
  // 2^63 is the first value that no longer fits and would turn negative in a cast.
  EXPECT_GT(SaturatingBodyLimit(uint64_t{1} << 63), 0);
}

TEST(MiddlewareGzipConfigTest, RefusesLevelsOutOfRange) {
  for (int level : {-2, -1, 0, 1, 9}) EXPECT_TRUE(GzipWithConfig({.level = level, .min_length = 0}).has_value()) << level;
  for (int level : {-3, 10}) {
    auto made = GzipWithConfig({.level = level, .min_length = 0});
    // Stops here on a wrongly accepted level, because error() may only be read from a result that
    // holds no value.
    ASSERT_FALSE(made.has_value()) << level;
    EXPECT_EQ(made.error().message(), "invalid gzip level");
  }
}

}  // namespace
}  // namespace orvell::middlewares
