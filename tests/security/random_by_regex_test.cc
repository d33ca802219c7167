/*
 * Tests text generation from a regular expression, using RE2 as the independent judge of whether a
 * drawn text fits its pattern. The draws are random, so the tests repeat them and assert
 * properties such as length, distinctness and coverage instead of exact texts. Both entry points
 * are covered: the one-call function, and the generator that is parsed once and then drawn from
 * many times. They must fail with the same messages.
 */
#include "security/random_by_regex.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace orvell::security {
namespace {

TEST(RandomStringByRegexTest, EveryDrawMatchesThePattern) {
  // Some entries look like one construct and are another: RE2 reads "a{,3}" as literal text
  // because the lower bound is absent, and "[]a]" as a class holding "]" and "a".
  const char* const patterns[] = {
      "[a-zA-Z0-9]{50}",
      "[a-z0-9]{15}",
      "abc",
      "a|b|c",
      "(foo|bar)+baz?",
      "x*y{2,4}z{3,}",
      "[^a-z]{5}",
      "[\\d\\-_]{3}",
      "\\w\\s\\W\\S\\D",
      ".{8}",
      "(?:ab)?c(?P<name>d|e)",
      "(?i)Hello",
      "\\x41\\x{263A}\\.\\*",
      "[[:alpha:]][[:digit:]]",
      "^anchored$",
      "\\Aabc\\z",
      "héllo[à-ä]",
      "a{,3}",
      "[]a]",
      "\\Qa.b\\E+c",
  };
  for (const char* pattern : patterns) {
    RE2 re(pattern);
    ASSERT_TRUE(re.ok()) << pattern;
    for (int draw = 0; draw < 50; ++draw) {
      auto text = RandomStringByRegex(pattern);
      ASSERT_TRUE(text) << pattern << ": " << text.error().message();
      // FullMatch covers the whole text, so stray characters before or after a valid match fail
      // too.
      EXPECT_TRUE(RE2::FullMatch(*text, re)) << pattern << " drew " << *text;
    }
  }
}

TEST(RandomStringByRegexTest, FixedCountGivesExactLengthAndVaries) {
  std::set<std::string> seen;
  for (int draw = 0; draw < 20; ++draw) {
    auto text = RandomStringByRegex("[a-zA-Z0-9]{50}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 50u);
    seen.insert(*text);
  }
  // With 62 choices in each of 50 positions, a repeat among 20 draws means the randomness is
  // broken, not bad luck.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RandomStringByRegexTest, UnboundedRepetitionStaysSmall) {
  for (int draw = 0; draw < 50; ++draw) {
    auto text = RandomStringByRegex("a*");
    ASSERT_TRUE(text);
    // The star has no upper limit of its own, so the generator has to cap it; six repetitions is
    // the most accepted here.
    EXPECT_LE(text->size(), 6u);
  }
}

TEST(RandomStringByRegexTest, AlternationAndOptionalReachEveryBranch) {
  std::set<std::string> seen;
  // There are just four possible texts, so 200 draws make missing one of them by chance negligible
  // unless a branch is heavily disfavoured.
  for (int draw = 0; draw < 200; ++draw) seen.insert(*RandomStringByRegex("(a|b)c?"));
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "ac", "bc"}));
}

TEST(RandomStringByRegexTest, FailsClearlyOnWhatItCannotGenerate) {
  struct Case {
    const char* pattern;
    const char* message_part;
  };
  const Case cases[] = {
      {"(unclosed", "invalid pattern"},
      {"[z-a]", "invalid pattern"},
      {"a\\bb", "word boundary"},
      {"a$b", "cannot generate"},
      {"\\pL", "unsupported escape"},
  };
  for (const auto& c : cases) {
    auto text = RandomStringByRegex(c.pattern);
    ASSERT_FALSE(text) << c.pattern << " drew " << *text;
    EXPECT_NE(text.error().message().find(c.message_part), std::string::npos)
        << c.pattern << ": " << text.error().message();
  }
}

TEST(RegexGeneratorTest, OneParseServesManyDrawsOnManyThreads) {
  auto generator = RegexGenerator::Parse("[a-z0-9]{15}");
  ASSERT_TRUE(generator) << generator.error().message();
  EXPECT_EQ(generator->pattern(), "[a-z0-9]{15}");
  RE2 re("[a-z0-9]{15}");
  constexpr int kThreads = 4;
  constexpr int kDraws = 500;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // only to its own slot without a lock.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread draws from its own copy: copies share the parsed form.
    threads.emplace_back([&drawn, t, copy = *generator] {
      for (int draw = 0; draw < kDraws; ++draw) {
        auto text = copy.Generate();
        // A failure is stored as text. Its colon and space cannot match the pattern, so the check
        // after the join reports it together with the message.
        drawn[t].push_back(text ? *text : "failed: " + text.error().message());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> distinct;
  std::set<char> characters;
  for (const auto& texts : drawn) {
    for (const auto& text : texts) {
      EXPECT_TRUE(RE2::FullMatch(text, re)) << text;
      distinct.insert(text);
      characters.insert(text.begin(), text.end());
    }
  }
  // All 2000 draws must differ; threads whose copies repeated one another's random sequence would
  // show up here as duplicates.
  EXPECT_EQ(distinct.size(), size_t{kThreads * kDraws});
  EXPECT_EQ(characters.size(), 36u);  // every character of the class turns up
}

TEST(RegexGeneratorTest, DrawsReachTheWholeOfAWideClass) {
  // 768 code points: each draw needs more than one random byte.
  auto generator = RegexGenerator::Parse("[\\x{100}-\\x{3ff}]");
  ASSERT_TRUE(generator) << generator.error().message();
  std::set<std::string> seen;
  for (int draw = 0; draw < 5000; ++draw) {
    auto text = generator->Generate();
    ASSERT_TRUE(text) << text.error().message();
    seen.insert(*text);
  }
  // About 762 of them are expected; draws that lost their high byte would
  // stay within 256 code points.
  EXPECT_GT(seen.size(), 700u);
}

TEST(RegexGeneratorTest, FailsLikeTheOneCallForm) {
  struct Case {
    const char* pattern;
    bool parses;  // "a$b" parses, yet no drawn text can match it
  };
  // The first four are refused by Parse, while the last gets through and fails only when a text is
  // drawn.
  const Case cases[] = {{"(unclosed", false}, {"[z-a]", false}, {"a\\bb", false}, {"\\pL", false}, {"a$b", true}};
  for (const auto& c : cases) {
    auto once = RandomStringByRegex(c.pattern);
    ASSERT_FALSE(once) << c.pattern;
    auto generator = RegexGenerator::Parse(c.pattern);
    ASSERT_EQ(bool(generator), c.parses) << c.pattern;
    // Takes the error from whichever stage failed: Generate if parsing worked, otherwise the parse
    // error wrapped in the same result type so both can be compared below.
    auto error = generator ? generator->Generate() : Result<std::string>(Fail(generator.error()));
    ASSERT_FALSE(error) << c.pattern;
    EXPECT_EQ(error.error().message(), once.error().message()) << c.pattern;
  }
}

}  // namespace
}  // namespace orvell::security
