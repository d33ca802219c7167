#include "security/random_by_regex.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace orvell::security {
namespace {

TEST(RandomStringByRegexTest, EveryDrawMatchesThePattern) {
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
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RandomStringByRegexTest, UnboundedRepetitionStaysSmall) {
  for (int draw = 0; draw < 50; ++draw) {
    auto text = RandomStringByRegex("a*");
    ASSERT_TRUE(text);
    EXPECT_LE(text->size(), 6u);
  }
}

TEST(RandomStringByRegexTest, AlternationAndOptionalReachEveryBranch) {
  std::set<std::string> seen;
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

}  // namespace
}  // namespace orvell::security
