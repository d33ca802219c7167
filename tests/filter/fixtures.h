#pragma once

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "filter/expr_builder.h"
#include "filter/field_resolver.h"
#include "filter/simple_resolver.h"

namespace orvell::filter::testing {

// A condition with its generated names replaced by stable ones: parameters
// become {:p0}, {:p1}, ... in order of first use (with their values listed
// in that order), subquery aliases __sm0, __ml0, __mr0, ...
struct Normalized {
  std::string sql;
  std::vector<DbValue> values;
};

inline Normalized Normalize(const Condition& condition) {
  Normalized out;
  std::map<std::string, std::string> renamed;
  static const std::regex kNames(R"(\{:(\w+)\}|(__sm|__ml|__mr)([A-Za-z0-9]{8}))");
  std::string sql = condition.sql;
  std::string result;
  auto begin = std::sregex_iterator(sql.begin(), sql.end(), kNames);
  size_t last = 0;
  int aliases = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& match = *it;
    result.append(sql, last, match.position() - last);
    last = match.position() + match.length();
    if (match[1].matched) {
      std::string name = match[1].str();
      auto found = renamed.find(name);
      if (found == renamed.end()) {
        std::string stable = "p" + std::to_string(out.values.size());
        found = renamed.emplace(name, stable).first;
        DbValue value = nullptr;
        for (const auto& param : condition.params) {
          if (param.name == name) value = param.value;
        }
        out.values.push_back(value);
      }
      result += "{:" + found->second + "}";
    } else {
      std::string name = match.str();
      auto found = renamed.find(name);
      if (found == renamed.end()) {
        found = renamed.emplace(name, match[2].str() + std::to_string(aliases++)).first;
      }
      result += found->second;
    }
  }
  result.append(sql, last);
  out.sql = result;
  return out;
}

// The columns of the test table "posts" (qualified by the table) plus
// "tags", a JSON list of texts that stands for several values per row, the
// way relation paths do for records.
class PostsResolver final : public FieldResolver {
 public:
  explicit PostsResolver(RegexCache& patterns)
      : simple_({"id", "title", "count", "created", "data", "lat", "lon", "^data(\\.\\w+)+$"}, patterns) {}

  Result<ResolverResult> Resolve(std::string_view field) override {
    if (field == "tags") {
      joins_.push_back(Join{"json_each([[posts.tags]])", "posts_tags", "", {}});
      auto multi = std::make_shared<MultiMatchSubquery>();
      multi->target_table_alias = "posts";
      multi->from_table_name = "posts";
      multi->from_table_alias = "__mm_posts";
      multi->value_identifier = "[[__mm_posts_tags.value]]";
      multi->joins.push_back(Join{"json_each([[__mm_posts.tags]])", "__mm_posts_tags", "", {}});
      ResolverResult result;
      result.identifier = "[[posts_tags.value]]";
      result.multi_match = std::move(multi);
      return result;
    }
    auto result = simple_.Resolve(field);
    if (result && result->identifier.starts_with("[[")) {
      result->identifier = "[[posts." + result->identifier.substr(2);
    } else if (result) {
      auto at = result->identifier.find("[[");
      if (at != std::string::npos) result->identifier.insert(at + 2, "posts.");
    }
    return result;
  }

  Result<void> UpdateQuery(ListQuery& query) override {
    if (joins_.empty()) return {};
    query.distinct = true;
    for (auto& join : joins_) query.AddJoin(join);
    return {};
  }

 private:
  SimpleFieldResolver simple_;
  std::vector<Join> joins_;
};

}  // namespace orvell::filter::testing
