/*
 * Tests the filter language from the bottom up: single tokens from Scanner, then the nested groups
 * Parse builds out of them, then ParseCache, which keeps parsed groups for reuse. Most tests loop
 * over a table of inputs and print the input when a check fails. Expected trees are built with the
 * small token helpers and compared by value. Error texts are compared in full, so rewording a
 * message in the scanner or parser means updating the tables here.
 */
#include "filter/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filter/parse_cache.h"
#include "filter/scanner.h"

namespace orvell::filter {
namespace {

// The literal is the token's content as the scanner reports it, so Text takes the string without
// its quotes. The empty third member is the argument list, which matters for function tokens.
Token Ident(std::string literal) { return Token{TokenType::kIdentifier, std::move(literal), {}}; }
Token Text(std::string literal) { return Token{TokenType::kText, std::move(literal), {}}; }
Token Number(std::string literal) { return Token{TokenType::kNumber, std::move(literal), {}}; }

// Builds a group holding a single comparison; a parenthesised group is written out as an ExprGroup
// around ExprGroups instead.
ExprGroup Item(std::string join, Token left, std::string op, Token right) {
  return ExprGroup{std::move(join), Expr{std::move(left), std::move(op), std::move(right)}};
}

// Each case scans once, so text after the first token checks where that token ends: "name:lower "
// must stop before the space.
TEST(FilterScannerTest, TokensOfEveryKind) {
  struct Case {
    std::string text;
    TokenType type;
    std::string literal;
  };
  // Quotes are stripped, and a backslash is dropped only before the quote kind that encloses the
  // text: inside single quotes, \' becomes ' while \" keeps its backslash. A group loses its outer
  // brackets, and a bracket inside quoted text does not close it, which is why the literal runs on
  // past ')' to (b=1).
  const Case cases[] = {
      {"", TokenType::kEof, ""},
      {" \t\n x", TokenType::kWhitespace, " \t\n "},
      {"@request.auth.id", TokenType::kIdentifier, "@request.auth.id"},
      {"name:lower ", TokenType::kIdentifier, "name:lower"},
      {"#x_1", TokenType::kIdentifier, "#x_1"},
      {"\"a\\\"b\"", TokenType::kText, "a\"b"},
      {"'a\\'b\\\"c'", TokenType::kText, "a'b\\\"c"},
      {"-12.5", TokenType::kNumber, "-12.5"},
      {"7", TokenType::kNumber, "7"},
      {"?!~ ", TokenType::kSign, "?!~"},
      {"&&", TokenType::kJoin, "&&"},
      {"||", TokenType::kJoin, "||"},
      {"(a = ')' && (b=1)) c", TokenType::kGroup, "a = ')' && (b=1)"},
      {"//  note  \nx", TokenType::kComment, "note"},
      {"{:name}", TokenType::kPlaceholder, "name"},
  };
  for (const auto& c : cases) {
    Scanner scanner(c.text);
    auto token = scanner.Scan();
    ASSERT_TRUE(token) << c.text << ": " << token.error().message();
    EXPECT_EQ(token->type, c.type) << c.text;
    EXPECT_EQ(token->literal, c.literal) << c.text;
  }
}

TEST(FilterScannerTest, FunctionArguments) {
  Scanner scanner("geoDistance(lon, lat /* no */ , 1.5, 'x',)");
  auto token = scanner.Scan();
  ASSERT_FALSE(token);  // "/*" is not a comment
  EXPECT_EQ(token.error().message(), "failed to scan comment in function \"geoDistance\": invalid comment");

  // A line comment between arguments is skipped, a call may itself be an argument, and one
  // trailing comma is accepted. The result is three arguments, not four.
  Scanner ok("f( a , // c\n g(1, \"t\"), -2, )");
  auto function = ok.Scan();
  ASSERT_TRUE(function) << function.error().message();
  EXPECT_EQ(function->type, TokenType::kFunction);
  EXPECT_EQ(function->literal, "f");
  ASSERT_EQ(function->args.size(), 3u);
  EXPECT_EQ(function->args[0], Ident("a"));
  EXPECT_EQ(function->args[1].type, TokenType::kFunction);
  EXPECT_EQ(function->args[1].args, (std::vector<Token>{Number("1"), Text("t")}));
  EXPECT_EQ(function->args[2], Number("-2"));
}

// Errors from nested arguments are wrapped once per call level, outermost first. In a(b(c(d(1))))
// the call to d is the fourth level, so its limit message arrives behind the prefixes of a, b and
// c.
TEST(FilterScannerTest, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"'abc", "invalid quoted text \"'abc\""},
      {"\"a\\\"", "invalid quoted text \"\\\"a\\\\\\\"\""},
      {"abc.", "invalid identifier \"abc.\""},
      {"a:", "invalid identifier \"a:\""},
      {"@", "invalid identifier \"@\""},
      {"_", "invalid identifier \"_\""},
      {"-", "invalid number \"-\""},
      {"1.", "invalid number \"1.\""},
      {"(a=1", "invalid formatted group - missing 1 closing bracket(s)"},
      {"((a=1", "invalid formatted group - missing 2 closing bracket(s)"},
      {"=!", "invalid sign operator \"=!\""},
      {"&", "invalid join operator \"&\""},
      {"&|", "invalid join operator \"&|\""},
      {"/x", "invalid comment"},
      {"$", "unexpected character \"$\""},
      {"é", "unexpected character \"é\""},
      {"f(", "invalid or incomplete function \"f\" (expected ')')"},
      {"f(a b)", "expected comma after the last argument in function \"f\""},
      {"f(,a)", "unexpected comma in function \"f\""},
      {"f(a,,b)", "unexpected comma in function \"f\""},
      {"f(=)", "unsupported argument character \"=\" in function \"f\""},
      {"f('x)", "invalid text argument \"'x)\" in function \"f\": invalid quoted text \"'x)\""},
      {"f(a.)", "invalid identifier argument \"a.\" in function \"f\": invalid identifier \"a.\""},
      {"f(1.)", "invalid number argument \"1.\" in function \"f\": invalid number \"1.\""},
      {"a(b(c(d(1))))",
       "invalid identifier argument \"b\" in function \"a\": invalid identifier argument \"c\" in "
       "function \"b\": invalid identifier argument \"d\" in function \"c\": max nested function arguments "
       "reached (max: 3)"},
  };
  for (const auto& [text, message] : cases) {
    Scanner scanner(text);
    auto token = scanner.Scan();
    ASSERT_FALSE(token) << text;
    EXPECT_EQ(token.error().message(), message) << text;
  }
  Scanner nested("a(b(c(1)))");
  EXPECT_TRUE(nested.Scan()) << "three levels of calls are allowed";
}

TEST(FilterParserTest, Structure) {
  auto parsed = Parse("a = 1 && (b ~ 'x' || c != \"y\") || // trailing\n d ?>= @now");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The join belongs to the item on its right, so the first item of every list carries "&&"
  // although nothing stands before it. Brackets become a nested list with its own leading "&&",
  // and the comment leaves no item behind.
  ExprGroups expected{
      Item("&&", Ident("a"), "=", Number("1")),
      ExprGroup{"&&", ExprGroups{Item("&&", Ident("b"), "~", Text("x")), Item("||", Ident("c"), "!=", Text("y"))}},
      Item("||", Ident("d"), "?>=", Ident("@now")),
  };
  EXPECT_EQ(*parsed, expected);
}

TEST(FilterParserTest, Errors) {
  // Messages quote the token's literal, so a group appears without its outer brackets. Input made
  // up of whitespace or comments counts as empty, and so does "()", whereas a comparison or join
  // cut short is reported as incomplete.
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty filter expression"},
      {"  \n\t", "empty filter expression"},
      {"// only a comment", "empty filter expression"},
      {"a = 1 &&", "invalid or incomplete filter expression"},
      {"a =", "invalid or incomplete filter expression"},
      {"a", "invalid or incomplete filter expression"},
      {"= 1", "expected left operand (identifier, function, text or number), got \"=\" (sign)"},
      {"a b", "expected a sign operator, got \"b\" (identifier)"},
      {"a = =", "expected right operand (identifier, function text or number), got \"=\" (sign)"},
      {"a = 1 b", "expected && or ||, got \"b\" (identifier)"},
      {"a = 1 && && b = 2", "expected left operand (identifier, function, text or number), got \"&&\" (join)"},
      {"title = 'x", "invalid quoted text \"'x\""},
      {"()", "empty filter expression"},
      // A group may only stand where a comparison starts.
      {"a = (b = 1)", "expected right operand (identifier, function text or number), got \"b = 1\" (group)"},
      {"a (b = 1)", "expected a sign operator, got \"b = 1\" (group)"},
      {"a = 1 (b = 1)", "expected && or ||, got \"b = 1\" (group)"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = Parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), message) << text;
  }
}

TEST(FilterParserTest, DeepGroupsFailCleanly) {
  std::string deepest = "a=1";
  // The first pass gives "(a=1 || b=1)"; 32 passes give 32 nested groups, exactly the limit.
  for (int i = 0; i < 32; ++i) deepest = "(" + deepest + " || b=1)";
  EXPECT_TRUE(Parse(deepest));

  // Far beyond the limit, the parser has to return an error instead of descending through all 5000
  // levels.
  std::string text(5000, '(');
  text += "a=1";
  text += std::string(5000, ')');
  auto parsed = Parse(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "max nested groups reached (max: 32)");
}

TEST(FilterParseCacheTest, CachesUpToTheLimitAcrossThreads) {
  ParseCache cache;
  auto first = cache.Parse("a = 1", 200);
  ASSERT_TRUE(first);
  auto again = cache.Parse("a = 1", 200);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get()) << "a hit returns the cached groups";
  EXPECT_NE(cache.Parse("a = 1", 10)->get(), first->get()) << "the limit is part of the key";
  EXPECT_FALSE(cache.Parse("a =", 200));
  // The two entries are "a = 1" with limit 200 and the same text with limit 10.
  EXPECT_EQ(cache.Length(), 2u) << "errors are not cached";

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the threads run; the cache
    // is shared by reference. Multiplying t by 1000 keeps the ranges apart, so the threads ask for
    // 1200 different expressions.
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 300; ++i) {
        auto parsed = cache.Parse("x = " + std::to_string(t * 1000 + i), 200);
        // A failed ASSERT here leaves only this thread's lambda, not the whole test.
        ASSERT_TRUE(parsed);
        ASSERT_EQ(parsed->get()->size(), 1u);
      }
    });
  }
  // Joining must come before the length check, and before the cache the threads refer to goes out
  // of scope.
  for (auto& thread : threads) thread.join();
  // Equality needs enough distinct keys to fill the cache. This test supplies 1202 at most, so a
  // larger kMaxEntries calls for more iterations.
  EXPECT_EQ(cache.Length(), ParseCache::kMaxEntries);
}

}  // namespace
}  // namespace orvell::filter
