/*
 * Checks how HTML is turned into a short plain text. A table of cases runs through one
 * parameterized test, each with its own limit and ellipsis choice, and covers spacing, skipped
 * elements, entities and the cut. Two separate tests feed in very large or very long markup, where
 * the work has to stay bounded while the result stays right.
 */
#include "picker/excerpt.h"

#include <string>

#include <gtest/gtest.h>

namespace orvell::picker {
namespace {

struct ExcerptCase {
  const char* name;
  const char* html;
  // Counts characters of the resulting text; the three dots of an ellipsis come on top of it.
  int64_t max;
  bool with_ellipsis;
  const char* expected;
};

class PickerExcerptTest : public ::testing::TestWithParam<ExcerptCase> {};

TEST_P(PickerExcerptTest, MakesPlainText) {
  const ExcerptCase& c = GetParam();
  EXPECT_EQ(ExcerptModifier(c.max, c.with_ellipsis).Excerpt(c.html), c.expected);
}

// With a limit of 10, "Hello wonderful world" keeps "Hello " (6) and "wond" (4). With a limit of 6
// the cut falls after the space, which is trimmed before the dots are added. The accented letter
// takes two bytes but counts as one, so a limit of 2 keeps four bytes. The names become part of
// the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Html, PickerExcerptTest,
    ::testing::Values(
        ExcerptCase{"BlocksSeparatedAndCut", "<p>Hello</p><p>wonderful world</p>", 10, true, "Hello wond..."},
        ExcerptCase{"CutWithoutEllipsis", "<p>Hello</p><p>wonderful world</p>", 10, false, "Hello wond"},
        ExcerptCase{"TrimmedAfterTheCut", "<p>Hello</p><p>world</p>", 6, true, "Hello..."},
        ExcerptCase{"ShortTextWhole", "<p>Hi <b>there</b></p>", 100, true, "Hi there"},
        ExcerptCase{"ExactLengthNoEllipsis", "<div>abcde</div>", 5, true, "abcde"},
        ExcerptCase{"InlineElementsJoinWords", "a<span>b</span><em>c</em>", 10, false, "abc"},
        ExcerptCase{"BlockElementsSeparateWords", "a<div>b</div>c", 10, false, "a b c"},
        ExcerptCase{"WhiteSpaceCollapses", "  one \n\t two   <p>  three </p> ", 100, false, "one two three"},
        ExcerptCase{"ScriptAloneIsEmpty", "<script>alert('x')</script>", 10, true, ""},
        ExcerptCase{"SkippedElementsLeftOut", "<style>p{}</style>a<form>b<input value=c></form><svg><text>d</text></svg>e",
                    10, false, "ae"},
        ExcerptCase{"HeadTitleLeftOut", "<html><head><title>T</title></head><body><p>Body text</p></body></html>", 100,
                    false, "Body text"},
        ExcerptCase{"EntitiesDecoded", "<p>Tom &amp; Jerry &lt;3</p>", 100, false, "Tom & Jerry <3"},
        ExcerptCase{"PlainTextWithoutMarkup", "just text", 4, true, "just..."},
        ExcerptCase{"CutsCharactersNotBytes", "<p>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</p>", 2, true, "\xC3\xA9\xC3\xA9..."},
        ExcerptCase{"MultiByteWithinLimitWhole", "<p>\xC3\xA9\xC3\xA9\xC3\xA9</p>", 3, true, "\xC3\xA9\xC3\xA9\xC3\xA9"},
        ExcerptCase{"EmptyText", "", 5, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickerExcerptTest, DeeplyNestedMarkupStaysCheap) {
  // Text behind thousands of open elements: only the beginning is parsed,
  // so the call neither exhausts the stack nor takes quadratic time.
  for (const char* tag : {"<span>", "<b>", "<div>"}) {
    std::string html = "<p>start</p>";
    // "start" uses 5 of the 10 characters, so it is the nesting and not the limit that keeps
    // "deep" out.
    for (int i = 0; i < 1000000; ++i) html += tag;
    html += "deep";
    EXPECT_EQ(ExcerptModifier(10, false).Excerpt(html), "start") << tag;
  }
  std::string shallow;
  // A thousand open elements is still within what gets parsed, so the text behind them is found.
  for (int i = 0; i < 1000; ++i) shallow += "<span>";
  EXPECT_EQ(ExcerptModifier(10, false).Excerpt(shallow + "deep"), "deep");
}

TEST(PickerExcerptTest, StopsDescendingOnceEnoughTextWasCollected) {
  // The first paragraph alone exceeds the limit of 5, so the thousand that follow cannot change
  // the result.
  std::string html = "<p>" + std::string(50, 'a') + "</p>";
  for (int i = 0; i < 1000; ++i) html += "<p>more text</p>";
  EXPECT_EQ(ExcerptModifier(5, true).Excerpt(html), "aaaaa...");
}

}  // namespace
}  // namespace orvell::picker
