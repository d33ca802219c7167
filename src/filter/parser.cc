/*
 * Turns filter text into a list of groups, each a comparison or a nested list, paired with the
 * operator that stands before it. A loop over the scanner's tokens moves through four steps: left
 * operand, sign, right operand, join. A parenthesised group takes the place of a whole comparison
 * and is parsed by a recursive call with its own scanner and state. The first error at any depth
 * ends the whole parse.
 */
#include "filter/parser.h"

#include <utility>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "filter/scanner.h"

namespace orvell::filter {

namespace {

enum class Step { kLeftOperand, kSign, kRightOperand, kJoin };

bool IsOperand(TokenType type) {
  return type == TokenType::kIdentifier || type == TokenType::kText || type == TokenType::kNumber ||
         type == TokenType::kFunction || type == TokenType::kPlaceholder;
}

// Groups nest through recursion. The depth is bounded so that no input can
// exhaust the stack, and low enough that the SQL built from the deepest
// filter stays within what SQLite's parser accepts (about 90 nested
// parentheses).
constexpr int kMaxGroupDepth = 32;

// The outermost text has depth 0, so 32 levels of parentheses are accepted and the 33rd fails.
Result<ExprGroups> ParseDepth(std::string_view text, int depth) {
  if (depth > kMaxGroupDepth) return Fail(fmt::format("max nested groups reached (max: {})", kMaxGroupDepth));
  ExprGroups groups;
  Scanner scanner(text);
  Step step = Step::kLeftOperand;
  // Holds the operator in front of the next group. The first group has none and gets "&&", so `a=1
  // || b=2` yields {&&, a=1} and {||, b=2}.
  std::string join(kJoinAnd);
  Expr expr;

  while (true) {
    auto token = scanner.Scan();
    if (!token) return std::unexpected(token.error());
    if (token->type == TokenType::kEof) break;
    if (token->type == TokenType::kWhitespace || token->type == TokenType::kComment) continue;

    // A group stands where a left operand may; elsewhere it falls through to
    // the step's own error, so no half-written comparison is silently lost.
    if (token->type == TokenType::kGroup && step == Step::kLeftOperand) {
      // The literal is parsed as a complete filter of its own, so a group with no comparison or
      // with an unfinished one fails here.
      auto inner = ParseDepth(token->literal, depth + 1);
      if (!inner) return std::unexpected(inner.error());
      if (!inner->empty()) groups.push_back(ExprGroup{join, std::move(*inner)});
      expr = Expr{};
      // A finished group counts as a finished comparison: only a join or the end may follow, and
      // `(a=1) b=2` is an error.
      step = Step::kJoin;
      continue;
    }

    switch (step) {
      case Step::kLeftOperand:
        if (!IsOperand(token->type)) {
          return Fail(fmt::format("expected left operand (identifier, function, text or number), got {} ({})",
                                  Quote(token->literal), TokenTypeName(token->type)));
        }
        expr = Expr{std::move(*token), "", Token{}};
        step = Step::kSign;
        break;
      case Step::kSign:
        if (token->type != TokenType::kSign) {
          return Fail(fmt::format("expected a sign operator, got {} ({})", Quote(token->literal),
                                  TokenTypeName(token->type)));
        }
        expr.op = std::move(token->literal);
        step = Step::kRightOperand;
        break;
      case Step::kRightOperand:
        if (!IsOperand(token->type)) {
          return Fail(fmt::format("expected right operand (identifier, function text or number), got {} ({})",
                                  Quote(token->literal), TokenTypeName(token->type)));
        }
        expr.right = std::move(*token);
        // The group is stored only once all three parts are present, so a partial comparison never
        // reaches the result.
        groups.push_back(ExprGroup{join, std::move(expr)});
        expr = Expr{};
        step = Step::kJoin;
        break;
      case Step::kJoin:
        if (token->type != TokenType::kJoin) {
          return Fail(fmt::format("expected && or ||, got {} ({})", Quote(token->literal),
                                  TokenTypeName(token->type)));
        }
        join = token->literal == kJoinOr ? std::string(kJoinOr) : std::string(kJoinAnd);
        step = Step::kLeftOperand;
        break;
    }
  }

  // The text may end only after a complete comparison or group. `a=1 &&` stops in the left operand
  // step and `a=` in the right operand step, so both are reported as incomplete.
  if (step == Step::kJoin) return groups;
  if (groups.empty() && expr.IsZero()) return Fail("empty filter expression");
  return Fail("invalid or incomplete filter expression");
}

}  // namespace

Result<ExprGroups> Parse(std::string_view text) { return ParseDepth(text, 0); }

}  // namespace orvell::filter
