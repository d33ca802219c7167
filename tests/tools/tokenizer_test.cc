/*
 * Checks how text is split at separators while quotes and parentheses hold their contents
 * together. Each case builds a Tokenizer, sets options by chained calls and compares the tokens,
 * which come either in one list or one at a time. Unbalanced input has to come back as an error
 * value.
 */
#include "tools/tokenizer.h"

#include <gtest/gtest.h>

namespace orvell {
namespace {

using Tokens = std::vector<std::string>;

// On failure the error text is reported and an empty list returned, so the caller's comparison
// still runs.
Tokens ScanAll(Tokenizer tokenizer) {
  auto tokens = tokenizer.ScanAll();
  EXPECT_TRUE(tokens.has_value()) << tokens.error().message();
  return tokens.value_or(Tokens{});
}

TEST(Tokenizer, Splits) {
  EXPECT_EQ(ScanAll(Tokenizer("a, b ,c")), (Tokens{"a", "b", "c"}));
  EXPECT_EQ(ScanAll(Tokenizer("a,(b,c),d")), (Tokens{"a", "(b,c)", "d"}));
  // With parentheses ignored, the comma between b and c splits as well, and the brackets remain
  // ordinary characters.
  EXPECT_EQ(ScanAll(Tokenizer("a,(b,c),d").IgnoreParenthesis(true)), (Tokens{"a", "(b", "c)", "d"}));
  EXPECT_EQ(ScanAll(Tokenizer("'x,y',z")), (Tokens{"'x,y'", "z"}));
  EXPECT_EQ(ScanAll(Tokenizer("`a,\"b`,\"c,'d\"")), (Tokens{"`a,\"b`", "\"c,'d\""}));
  EXPECT_EQ(ScanAll(Tokenizer(",,a,,")), (Tokens{"a"}));
  // Each separator closes a token, even an empty one, but nothing is added for the empty rest
  // after the last comma: four tokens, not five.
  EXPECT_EQ(ScanAll(Tokenizer(",,a,,").KeepEmptyTokens(true)), (Tokens{"", "", "a", ""}));
  // A backslash does not protect a separator, but on the next line it does keep a quote from
  // opening a quoted part.
  EXPECT_EQ(ScanAll(Tokenizer("a\\,b")), (Tokens{"a\\", "b"}));
  EXPECT_EQ(ScanAll(Tokenizer("a\\'b,c")), (Tokens{"a\\'b", "c"}));
  EXPECT_EQ(ScanAll(Tokenizer("")), Tokens{});
  // The explicit length carries the NUL into the string. Scanning ends there, so "c" is not
  // returned.
  EXPECT_EQ(ScanAll(Tokenizer(std::string("a,b\0,c", 7))), (Tokens{"a", "b"}));
}

TEST(Tokenizer, Options) {
  EXPECT_EQ(ScanAll(Tokenizer("a b\tc").Separators({U' ', U'\t'})), (Tokens{"a", "b", "c"}));
  EXPECT_EQ(ScanAll(Tokenizer("a, b,c").KeepSeparator(true)), (Tokens{"a,", "b,", "c"}));
  // A separator is not trimmed even when it is white space.
  EXPECT_EQ(ScanAll(Tokenizer("a ;b").Separators({U' '}).KeepSeparator(true)), (Tokens{"a ", ";b"}));
  // Trimming covers the no-break space U+00A0 and the next-line character U+0085, beyond ASCII
  // white space.
  EXPECT_EQ(ScanAll(Tokenizer("\u00a0x\u0085,y")), (Tokens{"x", "y"}));
  EXPECT_EQ(ScanAll(Tokenizer("a·b·c").Separators({U'·'})), (Tokens{"a", "b", "c"}));
}

TEST(Tokenizer, Unbalanced) {
  for (const char* text : {"a(b", "a,'b", "(a,b", "a,\"b,c"}) {
    auto tokens = Tokenizer(text).ScanAll();
    ASSERT_FALSE(tokens.has_value()) << text;
    EXPECT_TRUE(tokens.error().message().starts_with("unbalanced parenthesis or quoted expression: \""))
        << tokens.error().message();
  }
  // The message quotes only the token that failed; "x" was already complete.
  EXPECT_EQ(Tokenizer("x,a(b").ScanAll().error().message(), "unbalanced parenthesis or quoted expression: \"a(b\"");
}

TEST(Tokenizer, ScanOneByOne) {
  Tokenizer tokenizer("a,b");
  EXPECT_EQ(tokenizer.Scan().value(), "a");
  EXPECT_EQ(tokenizer.Scan().value(), "b");
  // The end of input is a successful result holding no token, which keeps it distinct from an
  // error.
  EXPECT_EQ(tokenizer.Scan().value(), std::nullopt);
}

}  // namespace
}  // namespace orvell
