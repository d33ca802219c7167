#include "filter/expr_builder.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <memory>
#include <set>
#include <random>
#include <utility>
#include <vector>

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

// One built part of a filter. A leaf is one comparison (or one of its two
// halves); a sequence is a parenthesised group whose children are linked by
// "&&"/"||". A part that reads multi-valued operands is "row-level": its SQL
// refers to the aliases of their multi-match joins and only makes sense
// inside an EXISTS over those joins. `keys` names the joins that can match
// several rows (fan-out joins): parts sharing one must be tested against the
// same joined row, parts sharing none are tested by separate EXISTS, so that
// independent multi-valued operands add cost instead of multiplying it.
struct Node {
  bool leaf = true;
  bool or_join = false;  // linked to the previous sibling by "||"
  std::string sql;       // leaf
  std::vector<Node> children;
  std::vector<std::string> keys;  // sorted, unique; union over the subtree
  // Leaf only: the joins its row-level SQL reads and where they start.
  std::vector<Join> joins;
  std::shared_ptr<const MultiMatchSubquery> scope;
};

// Whether the whole text is one parenthesised expression.
bool IsWrapped(std::string_view sql) {
  if (sql.size() < 2 || sql.front() != '(' || sql.back() != ')') return false;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0 && i + 1 < sql.size()) return false;
  }
  return depth == 0;
}

bool Intersects(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j]) ++i; else ++j;
  }
  return false;
}

void MergeKeys(std::vector<std::string>& into, const std::vector<std::string>& from) {
  std::vector<std::string> merged;
  std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
  into = std::move(merged);
}

std::string Parenthesize(const std::vector<std::string>& parts, std::string_view join) {
  if (parts.size() == 1) return parts.front();
  std::string sql = "(";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) sql += join;
    sql += parts[i];
  }
  return sql + ")";
}

// Turns a built tree into one condition over the main query.
class Renderer {
 public:
  explicit Renderer(Params& params) : params_(params) {}

  // The condition of `node` for the main query: EXISTS subqueries wrap the
  // row-level parts, as few joins per subquery as the shared rows need.
  std::string Finalize(const Node& node) {
    if (node.keys.empty()) return Plain(node);
    if (node.leaf) {
      std::vector<const Node*> leaves{&node};
      return Exists(leaves, node.sql);
    }
    std::vector<std::string> runs;
    for (auto& run : Runs(node)) runs.push_back(FinalizeAnd(run));
    return Parenthesize(runs, " OR ");
  }

 private:
  // Text of a part without multi-valued operands, as it was always written.
  std::string Plain(const Node& node) {
    if (node.leaf) return node.sql;
    std::string joined;
    size_t parts = 0;
    for (const auto& child : node.children) {
      std::string part = Plain(child);
      if (part.empty()) continue;
      if (parts > 0) joined += child.or_join ? " OR " : " AND ";
      joined += part;
      ++parts;
    }
    if (parts <= 1 && !HasTopLevelJoin(joined)) return joined;
    return "(" + joined + ")";
  }

  // The children of a sequence split at "||" into runs of "&&"-linked
  // parts; a child that is itself a single run is spliced in.
  static std::vector<std::vector<const Node*>> Runs(const Node& node) {
    std::vector<std::vector<const Node*>> runs;
    for (const auto& child : node.children) {
      if (runs.empty() || child.or_join) runs.emplace_back();
      Splice(child, runs.back());
    }
    return runs;
  }

  static void Splice(const Node& node, std::vector<const Node*>& run) {
    if (node.leaf) {
      run.push_back(&node);
      return;
    }
    for (size_t i = 1; i < node.children.size(); ++i) {
      if (node.children[i].or_join) {
        run.push_back(&node);
        return;
      }
    }
    for (const auto& child : node.children) Splice(child, run);
  }

  // "&&" of `parts`: parts without multi-valued operands stay in the main
  // query; the others are grouped by shared fan-out joins, one EXISTS each.
  std::string FinalizeAnd(const std::vector<const Node*>& parts) {
    // Each output part keeps the position of its first member.
    std::vector<std::pair<size_t, std::string>> out;
    struct Group {
      size_t position;
      std::vector<const Node*> members;
      std::vector<std::string> keys;
    };
    std::vector<Group> groups;
    for (size_t position = 0; position < parts.size(); ++position) {
      const Node* part = parts[position];
      if (part->keys.empty()) {
        std::string plain = Plain(*part);
        if (!plain.empty()) out.emplace_back(position, std::move(plain));
        continue;
      }
      Group merged{position, {part}, part->keys};
      for (size_t g = 0; g < groups.size();) {
        if (Intersects(groups[g].keys, merged.keys)) {
          merged.position = std::min(merged.position, groups[g].position);
          merged.members.insert(merged.members.begin(), groups[g].members.begin(), groups[g].members.end());
          MergeKeys(merged.keys, groups[g].keys);
          groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(g));
        } else {
          ++g;
        }
      }
      groups.push_back(std::move(merged));
    }
    for (auto& group : groups) {
      auto& members = group.members;
      if (members.size() == 1) {
        out.emplace_back(group.position, Finalize(*members.front()));
        continue;
      }
      // The keys read by two or more members tie them to the same row.
      std::vector<std::string> shared;
      for (size_t a = 0; a < members.size(); ++a) {
        for (size_t b = a + 1; b < members.size(); ++b) {
          std::vector<std::string> both;
          std::set_intersection(members[a]->keys.begin(), members[a]->keys.end(), members[b]->keys.begin(),
                                members[b]->keys.end(), std::back_inserter(both));
          MergeKeys(shared, both);
        }
      }
      std::vector<const Node*> leaves;
      std::vector<std::string> conditions;
      for (const Node* member : members) conditions.push_back(Within(*member, shared, leaves));
      out.emplace_back(group.position, Exists(leaves, Parenthesize(conditions, " AND ")));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (auto& [position, text] : out) texts.push_back(std::move(text));
    if (texts.empty()) return std::string();
    return Parenthesize(texts, " AND ");
  }

  // The condition of `node` inside an EXISTS whose joined row carries the
  // `shared` keys; parts that do not read them get their own EXISTS.
  std::string Within(const Node& node, const std::vector<std::string>& shared, std::vector<const Node*>& leaves) {
    if (!Intersects(node.keys, shared)) return Finalize(node);
    if (node.leaf) {
      leaves.push_back(&node);
      return node.sql;
    }
    std::vector<std::string> runs;
    for (auto& run : Runs(node)) {
      std::vector<std::string> conditions;
      std::vector<const Node*> rest;
      for (const Node* part : run) {
        if (Intersects(part->keys, shared)) {
          conditions.push_back(Within(*part, shared, leaves));
        } else {
          rest.push_back(part);
        }
      }
      if (!rest.empty()) conditions.push_back(FinalizeAnd(rest));
      runs.push_back(Parenthesize(conditions, " AND "));
    }
    return Parenthesize(runs, " OR ");
  }

  // EXISTS over the joins of `leaves` (in order, each alias once), starting
  // from the row of the outer query.
  std::string Exists(const std::vector<const Node*>& leaves, const std::string& condition) {
    const MultiMatchSubquery* scope = nullptr;
    std::vector<const Join*> joins;
    for (const Node* leaf : leaves) {
      if (scope == nullptr && leaf->scope) scope = leaf->scope.get();
      for (const auto& join : leaf->joins) {
        bool seen = false;
        for (const Join* existing : joins) seen = seen || existing->table_alias == join.table_alias;
        if (!seen) joins.push_back(&join);
      }
      if (leaf->scope) AppendParams(leaf->scope->params);
    }
    if (scope == nullptr || !scope->IsComplete()) return "0=1";
    std::string sql = "EXISTS (SELECT 1 FROM " + TableSql(scope->from_table_name) + " {{" + scope->from_table_alias +
                      "}}";
    for (const Join* join : joins) {
      sql += ' ';
      sql += join->Sql();
      AppendParams(join->params);
    }
    bool wrap = HasTopLevelJoin(condition) && !IsWrapped(condition);
    sql += " WHERE [[" + scope->from_table_alias + ".id]] = [[" + scope->target_table_alias + ".id]] AND " +
           (wrap ? "(" + condition + ")" : condition) + ")";
    return sql;
  }

  static std::string TableSql(const std::string& name) {
    if (name.find('(') != std::string::npos) return name;
    return "{{" + name + "}}";
  }

  void AppendParams(const Params& values) {
    for (const auto& param : values) {
      bool seen = false;
      for (const auto& existing : params_) seen = seen || existing.name == param.name;
      if (!seen) params_.push_back(param);
    }
  }

  Params& params_;
};

// The state of one build: the resolver, the placeholder values, the names
// and the remaining comparison budget.
class Build {
 public:
  Build(FieldResolver& resolver, Placeholders placeholders, uint64_t seed, DateTime now, int budget)
      : resolver_(resolver), placeholders_(placeholders), names_(seed), now_(now), budget_(budget) {}

  Result<Node> Groups(const ExprGroups& groups, Params& params) {
    if (groups.empty()) return Fail("empty filter expression");
    Node node;
    node.leaf = false;
    for (const auto& group : groups) {
      Result<Node> part;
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
      part->or_join = group.join == kJoinOr;
      MergeKeys(node.keys, part->keys);
      node.children.push_back(std::move(*part));
    }
    return node;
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

  Result<Node> Comparison(const Expr& expr, Params& params) {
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

    auto finish = [&](std::string sql) {
      if (left->after_build) sql = left->after_build(std::move(sql));
      if (right->after_build) sql = right->after_build(std::move(sql));
      return sql;
    };
    if (!left->multi_match && !right->multi_match) {
      auto sql = CompareSql(op, *left, *right);
      if (!sql) return std::unexpected(sql.error());
      Node leaf;
      leaf.sql = finish(std::move(*sql));
      return leaf;
    }

    // A multi-valued operand is read row by row inside an EXISTS over its
    // multi-match joins: the comparison holds for at least one value.
    auto row = CompareSql(op, RowOperand(*left), RowOperand(*right));
    if (!row) return std::unexpected(row.error());
    Node any;
    any.sql = finish(std::move(*row));
    for (const auto* operand : {&*left, &*right}) {
      const auto& multi = operand->multi_match;
      if (!multi) continue;
      if (!any.scope) any.scope = multi;
      for (const auto& param : multi->params) params.push_back(param);
      for (const auto& join : multi->joins) {
        any.joins.push_back(join);
        if (join.fans_out) any.keys.push_back(multi->from_table_alias + "." + join.table_alias);
      }
    }
    if (any.keys.empty()) {
      // No join that can give several rows: nothing to share with others.
      any.keys.push_back("#" + std::to_string(unshared_keys_++));
    }
    std::sort(any.keys.begin(), any.keys.end());
    any.keys.erase(std::unique(any.keys.begin(), any.keys.end()), any.keys.end());

    // The plain operators also require that no value violates it.
    auto all = AllValuesSql(op, *left, *right, names_, params);
    if (!all) return std::unexpected(all.error());
    if (all->empty()) return any;
    Node both;
    both.leaf = false;
    both.keys = any.keys;
    both.children.push_back(std::move(any));
    Node every;
    every.sql = std::move(*all);
    both.children.push_back(std::move(every));
    return both;
  }

  FieldResolver& resolver_;
  Placeholders placeholders_;
  NameGenerator names_;
  DateTime now_;
  int budget_;
  int unshared_keys_ = 0;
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
  uint64_t seed = resolver.NextBuildSeed().value_or(NextSeed() * 0xD1B54A32D192ED03ULL);
  Build build(resolver, placeholders, seed, now, max_expressions);
  Condition condition;
  auto root = build.Groups(**groups, condition.params);
  if (!root) return std::unexpected(root.error());
  Renderer renderer(condition.params);
  condition.sql = renderer.Finalize(*root);
  return condition;
}

}  // namespace orvell::filter
