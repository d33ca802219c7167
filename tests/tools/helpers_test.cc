/*
 * Checks the small helpers for list lookup, name shaping, background calls and contexts, mostly by
 * comparing one call with a literal result. The background tests start work through FireAndForget
 * and block on a WaitGroup, which must finish before the shared locals are read. The context test
 * derives children from a background context and watches how an ending reaches them through Err.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "tools/context.h"
#include "tools/fire_and_forget.h"
#include "tools/list.h"
#include "tools/names.h"

namespace orvell {
namespace {

TEST(List, ExistInSlice) {
  EXPECT_TRUE(ExistInSlice(2, std::vector<int>{1, 2}));
  EXPECT_FALSE(ExistInSlice(std::string("x"), std::vector<std::string>{"a"}));
}

TEST(List, ExistInSliceWithRegex) {
  RegexCache cache;
  EXPECT_TRUE(ExistInSliceWithRegex("abc", {"^a.*$"}, cache));
  // An entry that lacks the closing $ is no prefix match: "^a" fails for "abc", and on the next
  // line matches the identical text.
  EXPECT_FALSE(ExistInSliceWithRegex("abc", {"^a"}, cache));
  EXPECT_TRUE(ExistInSliceWithRegex("^a", {"^a"}, cache));
  // An entry that does not compile counts as no match and does not stop the search, so the plain
  // "abc" after it is still found.
  EXPECT_TRUE(ExistInSliceWithRegex("abc", {"^(bad$", "abc"}, cache));
  EXPECT_FALSE(ExistInSliceWithRegex("abc", {"^(bad$", "^x$"}, cache));
  EXPECT_FALSE(ExistInSliceWithRegex("abc", {}, cache));
  // Beyond the cache limit patterns still match (compiled for each use).
  std::vector<std::string> patterns;
  for (int i = 0; i < 600; ++i) patterns.push_back("^p" + std::to_string(i) + "$");
  // The sole match is the last of the 600 entries, so a lookup that gave up once the cache was
  // full would fail here.
  EXPECT_TRUE(ExistInSliceWithRegex("p599", patterns, cache));
}

TEST(List, ToUniqueStringSlice) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ToUniqueStringSlice(boost::json::value("")), V{});
  EXPECT_EQ(ToUniqueStringSlice(boost::json::value("a")), V{"a"});
  // A string holding a JSON array is unpacked into its items. The first occurrence fixes the
  // order, and repeated or empty items are dropped.
  EXPECT_EQ(ToUniqueStringSlice(boost::json::value(R"(["a","b","a",""])")), (V{"a", "b"}));
  // Text that looks like an array but does not parse is kept whole as a single item.
  EXPECT_EQ(ToUniqueStringSlice(boost::json::value("[not json")), V{"[not json"});
  EXPECT_EQ(ToUniqueStringSlice(boost::json::value(nullptr)), V{});
  EXPECT_EQ(ToUniqueStringSlice(boost::json::value(5)), V{"5"});
  EXPECT_EQ(ToUniqueStringSlice(boost::json::array{"x", 1, "x", true}), (V{"x", "1", "true"}));
  EXPECT_EQ(ToUniqueStringSlice(V{"b", "", "a", "b"}), (V{"b", "a"}));
}

TEST(Names, UcFirst) {
  EXPECT_EQ(UcFirst(""), "");
  EXPECT_EQ(UcFirst("hello world"), "Hello world");
  // The first letter is a code point and not a byte: é takes two bytes in UTF-8.
  EXPECT_EQ(UcFirst("élan"), "Élan");
  EXPECT_EQ(UcFirst("1abc"), "1abc");
}

TEST(Names, Sentenize) {
  EXPECT_EQ(Sentenize("  hello  "), "Hello.");
  EXPECT_EQ(Sentenize("Done!"), "Done!");
  EXPECT_EQ(Sentenize("why?"), "Why?");
  EXPECT_EQ(Sentenize("end."), "End.");
  EXPECT_EQ(Sentenize(" \t\n"), "");
}

TEST(Names, Columnify) {
  EXPECT_EQ(Columnify("a b-c_d.e*f@g#h$i%(j)"), "ab-c_d.e*f@g#hij");
  EXPECT_EQ(Columnify("ünï"), "n");
}

TEST(Names, Snakecase) {
  EXPECT_EQ(Snakecase("helloWorld"), "hello_world");
  // An underscore goes where a capital follows a small letter, so a run of capitals stays
  // together.
  EXPECT_EQ(Snakecase("HTTPServer"), "httpserver");
  EXPECT_EQ(Snakecase("Hello World!"), "hello_world");
  EXPECT_EQ(Snakecase("__a__b__"), "a_b");
  EXPECT_EQ(Snakecase("fooBar-bazQux"), "foo_bar_baz_qux");
  EXPECT_EQ(Snakecase("ärger"), "rger");
  EXPECT_EQ(Snakecase(""), "");
}

TEST(FireAndForget, RunsAndSignalsTheGroup) {
  WaitGroup group;
  std::atomic<int> runs = 0;
  for (int i = 0; i < 10; ++i) FireAndForget([&] { ++runs; }, &group);
  // The tasks hold a reference to the local counter, so the test must not read it or return before
  // they are done.
  group.Wait();
  EXPECT_EQ(runs.load(), 10);
}

TEST(FireAndForget, RecoversFromAnEscapingException) {
  WaitGroup group;
  std::mutex mu;
  std::vector<std::string> lines;
  FireAndForget([] { throw std::out_of_range("index 5 out of range"); }, &group,
                [&](std::string_view line) {
                  std::lock_guard lock(mu);
                  lines.emplace_back(line);
                });
  group.Wait();
  // Reading without the lock relies on both lines being logged before the group is signalled.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[FireAndForget] RECOVERED FROM PANIC: index 5 out of range");
  EXPECT_LE(lines[1].size(), 2048u);
}

TEST(Context, DeadlineAndCancellation) {
  Context background;
  EXPECT_FALSE(background.CanEnd());
  EXPECT_EQ(background.Err(), "");
  // A negative timeout lies in the past at once, so no sleep is needed.
  auto expired = background.WithTimeout(std::chrono::milliseconds(-1));
  EXPECT_EQ(expired.Err(), "context deadline exceeded");
  auto parent = background.WithCancel();
  auto child = parent.WithCancel().WithTimeout(std::chrono::hours(1));
  EXPECT_EQ(child.Err(), "");
  // The child still has an hour left, so only the cancellation, passed down through two derived
  // contexts, can end it.
  parent.Cancel();
  EXPECT_EQ(child.Err(), "context canceled");
}

}  // namespace
}  // namespace orvell
