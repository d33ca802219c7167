/*
 * Checks the path functions on text alone; no file is touched. Each table or assertion pairs an
 * input with its exact result, and Clean's rules show through in Join and Rel, whose results come
 * out in cleaned form.
 */
#include "jsvm/path_text.h"

#include <gtest/gtest.h>

namespace orvell::jsvm::path_text {
namespace {

// A parent step removes the element before it, is dropped at the root, and is kept where a
// relative path has nothing left to remove: "/../a" gives "/a" but "a/../.." gives "..". Three
// dots are an ordinary name.
TEST(PathTextTest, CleanFollowsTheLexicalRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."}, {"/", "/"}, {"abc", "abc"}, {"abc/def/", "abc/def"}, {"a//b", "a/b"}, {"./a/./b", "a/b"},
      {"a/b/..", "a"}, {"a/../..", ".."}, {"../../a", "../../a"}, {"/../a", "/a"}, {"/a/b/../../..", "/"},
      {"a/../b/../c/", "c"}, {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.out) << c.in;
}

TEST(PathTextTest, PiecesOfAPath) {
  // Empty pieces are dropped before cleaning, so this is "a/b/../c". With nothing but empty pieces
  // the result stays empty and does not become ".", unlike Clean.
  EXPECT_EQ(Join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Base("/a/b.txt/"), "b.txt");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("c"), ".");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  // A dot in a directory name does not count; the extension comes from the last element.
  EXPECT_EQ(Ext("a.d/b"), "");
  EXPECT_EQ(Split("a/b/c.txt"), (std::pair<std::string, std::string>{"a/b/", "c.txt"}));
  // An empty entry between two colons is kept, but an empty list has no entries at all.
  EXPECT_EQ(SplitList("/a:/b::c"), (std::vector<std::string>{"/a", "/b", "", "c"}));
  EXPECT_TRUE(SplitList("").empty());
}

// From /a/b/c to /a/x the common part is /a, so two steps up and then x give "../../x". There is
// no answer when one path is absolute and the other is not, or when the base starts above the
// current directory, whose name the text does not reveal.
TEST(PathTextTest, RelFindsTheWayOrRefuses) {
  struct Case {
    const char* base;
    const char* target;
    const char* out;  // null: an error
  } cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b/c", "/a/x", "../../x"}, {"a/b", "a/b", "."}, {".", "a", "a"},
      {"/a", "b", nullptr},        {"../a", "b", nullptr},        {"/", "/a", "a"},   {"a/b", "a", ".."},
  };
  for (const auto& c : cases) {
    auto rel = Rel(c.base, c.target);
    if (c.out) {
      ASSERT_TRUE(rel) << c.base << " " << c.target;
      EXPECT_EQ(*rel, c.out) << c.base << " " << c.target;
    } else {
      EXPECT_FALSE(rel) << c.base << " " << c.target;
    }
  }
}

TEST(PathTextTest, MatchKeepsStarsWithinOneElement) {
  EXPECT_EQ(Match("*.js", "main.js"), true);
  EXPECT_EQ(Match("*.js", "lib/main.js"), false);
  EXPECT_EQ(Match("*/*.js", "lib/main.js"), true);
  EXPECT_EQ(Match("a?c", "abc"), true);
  EXPECT_EQ(Match("[a-c]x", "bx"), true);
  EXPECT_EQ(Match("\\*", "*"), true);
  // These two patterns are malformed: a class that is never closed, and a backslash with nothing
  // after it to escape.
  EXPECT_FALSE(Match("[a-", "a"));
  EXPECT_FALSE(Match("a\\", "a"));
}

}  // namespace
}  // namespace orvell::jsvm::path_text
