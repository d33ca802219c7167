#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "filter/token.h"

namespace orvell::filter {

// One comparison: left operand, sign operator, right operand.
struct Expr {
  Token left;
  std::string op;
  Token right;

  bool IsZero() const { return left == Token{} && op.empty() && right == Token{}; }
  bool operator==(const Expr&) const = default;
};

struct ExprGroup;
using ExprGroups = std::vector<ExprGroup>;

// One item of a filter and the join ("&&" or "||") that links it to the item
// before it (the first item carries "&&"). The item is a comparison or a
// parenthesised sub-filter.
struct ExprGroup {
  std::string join;
  std::variant<Expr, ExprGroups> item;

  bool operator==(const ExprGroup&) const = default;
};

inline constexpr std::string_view kJoinAnd = "&&";
inline constexpr std::string_view kJoinOr = "||";

// True for the 16 sign operators: = != > >= < <= ~ !~ and their "?" forms.
bool IsSignOperator(std::string_view op);

}  // namespace orvell::filter
