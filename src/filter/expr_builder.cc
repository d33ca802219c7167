#include "filter/expr_builder.h"

#include <charconv>
#include <random>
#include <utility>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "base/text_quote.h"
#include "filter/comparison.h"
#include "filter/date_macros.h"
#include "filter/like_pattern.h"
#include "filter/random_names.h"
#include "filter/token_functions.h"
#include "types/cast.h"
#include "types/json_text.h"

namespace orvell::filter {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool HasTopLevelJoin(std::string_view sql) {
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != ' ') continue;
    auto rest = sql.substr(i);
    if (rest.size() >= 5 && EqualsIgnoreCase(rest.substr(0, 5), " and ")) return true;
    if (rest.size() >= 4 && EqualsIgnoreCase(rest.substr(0, 4), " or ")) return true;
  }
  return false;
}

// The state of one build: the resolver, the placeholder values, the names
// and the remaining comparison budget.
class Build {
 public:
  Build(FieldResolver& resolver, Placeholders placeholders, uint64_t seed, DateTime now, int budget)
      : resolver_(resolver), placeholders_(placeholders), names_(seed), now_(now), budget_(budget) {}

  Result<std::string> Groups(const ExprGroups& groups, Params& params) {
    if (groups.empty()) return Fail("empty filter expression");
    std::string joined;
    size_t parts = 0;
    for (const auto& group : groups) {
      Result<std::string> part;
      if (const auto* expr = std::get_if<Expr>(&group.item)) {
        if (budget_ <= 0) return Fail("max filter expressions limit reached");
        --budget_;
        part = Comparison(*expr, params);
      } else if (const auto* nested = std::get_if<ExprGroups>(&group.item)) {
        part = Groups(*nested, params);
      } else {
        return Fail("unsupported expression item");
      }
      if (!part) return part;
      if (part->empty()) continue;
      if (parts > 0) joined += group.join == kJoinOr ? " OR " : " AND ";
      joined += *part;
      ++parts;
    }
    if (parts == 1 && !HasTopLevelJoin(joined)) return joined;
    if (parts == 0) return joined;
    return "(" + joined + ")";
  }

  Result<ResolverResult> Operand(const Token& token) {
    switch (token.type) {
      case TokenType::kText:
        return Bound("t", token.literal);
      case TokenType::kNumber: {
        double number = 0;
        std::from_chars(token.literal.data(), token.literal.data() + token.literal.size(), number);
        return Bound("t", number);
      }
      case TokenType::kPlaceholder:
        return Placeholder(token.literal);
      case TokenType::kFunction:
        return CallTokenFunction(token, [this](const Token& arg) { return Operand(arg); });
      case TokenType::kIdentifier:
        return Identifier(token.literal);
      default:
        return Fail(fmt::format("unsupported token type {}", Quote(TokenTypeName(token.type))));
    }
  }

 private:
  ResolverResult Bound(std::string_view prefix, DbValue value) {
    ResolverResult result;
    std::string name = names_.Next(prefix);
    result.identifier = "{:" + name + "}";
    result.params.push_back(Param{std::move(name), std::move(value)});
    return result;
  }

  static ResolverResult Sql(std::string text) {
    ResolverResult result;
    result.identifier = std::move(text);
    return result;
  }

  Result<ResolverResult> Identifier(const std::string& name) {
    if (auto macro = DateMacroValue(name, now_)) return Bound("t", std::move(*macro));
    auto resolved = resolver_.Resolve(name);
    if (!resolved || resolved->identifier.empty()) {
      if (EqualsIgnoreCase(name, "null")) return Sql("NULL");
      if (EqualsIgnoreCase(name, "true")) return Sql("1");
      if (EqualsIgnoreCase(name, "false")) return Sql("0");
    }
    return resolved;
  }

  // A placeholder value is bound as what it is; its characters never reach
  // the filter text.
  Result<ResolverResult> Placeholder(const std::string& name) {
    const boost::json::value* value = nullptr;
    for (const auto& map : placeholders_) {
      if (auto found = map.find(name); found != map.end()) {
        value = &found->value();
        break;
      }
    }
    if (value == nullptr) return Fail(fmt::format("missing value of placeholder {}", Quote(name)));
    switch (value->kind()) {
      case boost::json::kind::null: return Sql("NULL");
      case boost::json::kind::bool_: return Sql(value->get_bool() ? "1" : "0");
      case boost::json::kind::int64: return Bound("t", value->get_int64());
      case boost::json::kind::uint64: return Bound("t", static_cast<double>(value->get_uint64()));
      case boost::json::kind::double_: return Bound("t", value->get_double());
      case boost::json::kind::string: return Bound("t", std::string(value->get_string()));
      default: return Bound("t", WriteJson(*value));
    }
  }

  Result<std::string> Comparison(const Expr& expr, Params& params) {
    auto left = Operand(expr.left);
    if (!left || left->identifier.empty()) {
      return Fail(fmt::format("invalid left operand {} - {}", Quote(expr.left.literal),
                              left ? std::string("empty identifier") : left.error().message()));
    }
    auto right = Operand(expr.right);
    if (!right || right->identifier.empty()) {
      return Fail(fmt::format("invalid right operand {} - {}", Quote(expr.right.literal),
                              right ? std::string("empty identifier") : right.error().message()));
    }
    std::string_view op = expr.op;
    std::string_view plain = !op.empty() && op.front() == '?' ? op.substr(1) : op;
    if ((plain == "~" || plain == "!~") && !right->params.empty()) {
      for (auto& param : right->params) param.value = LikePattern(ToText(param.value));
    }
    for (const auto& param : left->params) params.push_back(param);
    for (const auto& param : right->params) params.push_back(param);

    auto sql = BuildComparison(op, *left, *right, names_, params);
    if (!sql) return sql;
    if (left->after_build) *sql = left->after_build(std::move(*sql));
    if (right->after_build) *sql = right->after_build(std::move(*sql));
    return sql;
  }

  FieldResolver& resolver_;
  Placeholders placeholders_;
  NameGenerator names_;
  DateTime now_;
  int budget_;
};

}  // namespace

ExprBuilder::ExprBuilder(std::function<DateTime()> clock) : clock_(std::move(clock)) {
  std::random_device device;
  seed_.store((static_cast<uint64_t>(device()) << 32) ^ device());
}

Result<Condition> ExprBuilder::BuildExpr(std::string_view filter, FieldResolver& resolver, Placeholders placeholders) {
  return BuildExprWithLimit(filter, resolver, kDefaultMaxExpressions, placeholders);
}

Result<Condition> ExprBuilder::BuildExprWithLimit(std::string_view filter, FieldResolver& resolver,
                                                  int max_expressions, Placeholders placeholders) {
  auto groups = parse_cache_.Parse(filter, max_expressions);
  if (!groups) return std::unexpected(groups.error());
  DateTime now = clock_ ? clock_() : DateTime::Now();
  // Each build draws names from its own stream; the seeds are spread so
  // that builds joined into one query never share a name.
  uint64_t seed = NextSeed() * 0xD1B54A32D192ED03ULL;
  Build build(resolver, placeholders, seed, now, max_expressions);
  Condition condition;
  auto sql = build.Groups(**groups, condition.params);
  if (!sql) return std::unexpected(sql.error());
  condition.sql = std::move(*sql);
  return condition;
}

}  // namespace orvell::filter
