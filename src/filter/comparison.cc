/*
 * Turns one comparison of two resolved operands into SQL condition text. CompareSql picks the form
 * from the operator and, for equality, from what is known about NULL or empty text on each side. A
 * multi-valued operand can need two conditions: CompareSql over RowOperand's result for the row at
 * hand, and AllValuesSql, which wraps a negated CompareSql in NOT EXISTS to cover the whole set of
 * values.
 */
#include "filter/comparison.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text_quote.h"

namespace orvell::filter {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

bool IsEmptyIdentifier(std::string_view identifier) {
  std::string lower = Lower(identifier);
  return lower.empty() || lower == "''" || lower == "\"\"" || lower == "``" || lower == "null";
}

bool IsEmptyValue(const DbValue& value) {
  if (IsNull(value)) return true;
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr && text->empty();
}

bool IsEmptyOperand(const ResolverResult& operand) {
  if (IsEmptyIdentifier(operand.identifier)) return true;
  // Only an operand with a single parameter is judged by its value; with several, one empty value
  // does not settle what the whole expression yields.
  return operand.null_fallback == NullFallback::kAuto && operand.params.size() == 1 &&
         IsEmptyValue(operand.params.front().value);
}

// True only when neither NULL nor '' is expected; a plain column has no parameters and so gives
// false.
bool IsKnownNonEmpty(const ResolverResult& operand) {
  if (operand.null_fallback == NullFallback::kEnforced) return false;
  std::string lower = Lower(operand.identifier);
  if (lower == "0" || lower == "1" || lower == "true" || lower == "false") return true;
  if (operand.params.empty() || IsEmptyIdentifier(operand.identifier)) return false;
  return std::none_of(operand.params.begin(), operand.params.end(),
                      [](const Param& param) { return IsEmptyValue(param.value); });
}

std::string EqualitySql(bool equal, const ResolverResult& left, const ResolverResult& right) {
  // In SQLite, IS NOT is a NULL-safe inequality: NULL IS NOT 'a' is true, while NULL != 'a' is
  // NULL and would drop the row.
  std::string_view op = equal ? "=" : "IS NOT";
  if (left.null_fallback == NullFallback::kDisabled || right.null_fallback == NullFallback::kDisabled) {
    return fmt::format("{} {} {}", left.identifier, equal ? "IS" : "IS NOT", right.identifier);
  }
  bool left_empty = IsEmptyOperand(left);
  bool right_empty = IsEmptyOperand(right);
  if (left_empty && right_empty) return fmt::format("'' {} ''", op);
  // A side known to be non-empty makes the NULL test needless: with a NULL title, title = 'a' is
  // not true and title IS NOT 'a' is true.
  if (IsKnownNonEmpty(left) || IsKnownNonEmpty(right)) {
    return fmt::format("{} {} {}", left_empty ? "''" : left.identifier, op, right_empty ? "''" : right.identifier);
  }
  // So title = '' becomes (title = '' OR title IS NULL), and the negated form becomes (title IS
  // NOT '' AND title IS NOT NULL). The parentheses keep the OR together when other conditions are
  // joined on with AND.
  std::string_view join = equal ? "OR" : "AND";
  std::string_view null_test = equal ? "IS NULL" : "IS NOT NULL";
  if (left_empty) return fmt::format("('' {} {} {} {} {})", op, right.identifier, join, right.identifier, null_test);
  if (right_empty) return fmt::format("({} {} '' {} {} {})", left.identifier, op, join, left.identifier, null_test);
  return fmt::format("COALESCE({}, '') {} COALESCE({}, '')", left.identifier, op, right.identifier);
}

std::string LikeSql(bool negate, const ResolverResult& left, const ResolverResult& right) {
  std::string_view like = negate ? "NOT LIKE" : "LIKE";
  // A parameter already holds its finished pattern; a right side without parameters, such as a
  // column, gets its wildcards in SQL.
  if (!right.params.empty()) return fmt::format("{} {} {} ESCAPE '\\'", left.identifier, like, right.identifier);
  return fmt::format("{} {} ('%' || {} || '%') ESCAPE '\\'", left.identifier, like, right.identifier);
}

// The operator without its "?" (any-of) prefix.
std::string_view PlainOperator(std::string_view op) {
  return !op.empty() && op.front() == '?' ? op.substr(1) : op;
}

// Carries no parameters, so the column counts as neither empty nor known to be non-empty, and on
// the right of LIKE it gets its wildcards in SQL.
ResolverResult MultiMatchColumn(const std::string& alias, NullFallback fallback) {
  ResolverResult column;
  column.identifier = "[[" + alias + ".multiMatchValue]]";
  column.null_fallback = fallback;
  return column;
}

}  // namespace

Result<std::string> CompareSql(std::string_view op, const ResolverResult& left, const ResolverResult& right) {
  std::string_view plain = PlainOperator(op);
  if (op != plain && plain.empty()) return Fail(fmt::format("unknown expression operator {}", Quote(op)));
  if (plain == "=") return EqualitySql(true, left, right);
  if (plain == "!=") return EqualitySql(false, left, right);
  if (plain == ">" || plain == ">=" || plain == "<" || plain == "<=") {
    return fmt::format("{} {} {}", left.identifier, plain, right.identifier);
  }
  if (plain == "~") return LikeSql(false, left, right);
  if (plain == "!~") return LikeSql(true, left, right);
  return Fail(fmt::format("unknown expression operator {}", Quote(op)));
}

// The copy leaves out after_build, which the caller applies from the original operand.
ResolverResult RowOperand(const ResolverResult& operand) {
  if (!operand.multi_match) return operand;
  ResolverResult row;
  row.identifier = operand.multi_match->value_identifier;
  row.null_fallback = operand.null_fallback;
  row.params = operand.params;
  return row;
}

Result<std::string> AllValuesSql(std::string_view op, const ResolverResult& left, const ResolverResult& right,
                                 NameGenerator& names, Params& params) {
  bool any_of = !op.empty() && op.front() == '?';
  if (any_of || (!left.multi_match && !right.multi_match)) return std::string();

  if (left.multi_match && right.multi_match) {
    if (!left.multi_match->IsComplete() || !right.multi_match->IsComplete()) return std::string("0=1");
    std::string left_alias = names.Next("__ml");
    std::string right_alias = names.Next("__mr");
    std::string left_sql = left.multi_match->Build(params);
    std::string right_sql = right.multi_match->Build(params);
    auto inner = CompareSql(op, MultiMatchColumn(left_alias, left.null_fallback),
                            MultiMatchColumn(right_alias, right.null_fallback));
    if (!inner) return inner;
    // Without an ON clause each left value meets each right value, and LEFT JOIN keeps the left
    // values when the right side has none. The repeated braces leave {{alias}} in the text.
    return fmt::format("NOT EXISTS (SELECT 1 FROM ({}) {{{{{}}}}} LEFT JOIN ({}) {{{{{}}}}} WHERE NOT ({}))", left_sql,
                       left_alias, right_sql, right_alias, *inner);
  }
  const auto& multi = left.multi_match ? *left.multi_match : *right.multi_match;
  if (!multi.IsComplete()) return std::string("0=1");
  std::string alias = names.Next("__sm");
  std::string sub_sql = multi.Build(params);
  Result<std::string> inner;
  if (left.multi_match) {
    inner = CompareSql(op, MultiMatchColumn(alias, left.null_fallback), right);
  } else {
    inner = CompareSql(op, left, MultiMatchColumn(alias, right.null_fallback));
  }
  if (!inner) return inner;
  // With values 3 and 5 and the test > 4, the row 3 satisfies NOT (3 > 4), so NOT EXISTS is false.
  // An empty subquery makes it true.
  return fmt::format("NOT EXISTS (SELECT 1 FROM ({}) {{{{{}}}}} WHERE NOT ({}))", sub_sql, alias, *inner);
}

}  // namespace orvell::filter
