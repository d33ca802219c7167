#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/params.h"

namespace orvell::filter {

// How a comparison treats NULL on this operand: kAuto lets the builder treat
// NULL and the empty text alike, kDisabled compares with IS / IS NOT as
// written, kEnforced never assumes the operand is non-empty.
enum class NullFallback { kAuto = 0, kDisabled = 1, kEnforced = 2 };

// One LEFT JOIN. `table_name` is a plain table name (quoted when written) or
// a table expression made by a resolver, such as "json_each(...)", which is
// written as it is; it never holds client text. `on` may be empty (no
// condition) and may reference `params`.
struct Join {
  std::string table_name;
  std::string table_alias;
  std::string on;
  Params params;
  // Whether the join can match several rows for one row on its left (a
  // json_each of a list, a back-relation, every row of a collection). Such
  // joins only appear in multi-match subqueries; operands that read the same
  // one are compared against the same joined row.
  bool fans_out = false;

  // "LEFT JOIN <table> {{alias}}[ ON <on>]".
  std::string Sql() const;
};

// Lists every value of a multi-valued operand for one row of the outer
// query: SELECT <value> as [[multiMatchValue]] FROM {{from}} {{from alias}}
// <joins> WHERE [[from alias.id]] = [[target alias.id]].
struct MultiMatchSubquery {
  std::string target_table_alias;
  std::string from_table_name;
  std::string from_table_alias;
  std::string value_identifier;
  std::vector<Join> joins;
  Params params;

  // Whether the target alias, the from table and its alias are all set.
  bool IsComplete() const;
  // The SELECT text; its parameters (and its joins') are appended to `out`.
  // An incomplete subquery builds to "0=1".
  std::string Build(Params& out) const;
};

// What a resolver makes of one operand: an SQL expression in the builder
// notation ("[[posts.title]]", "{:f123}", "NULL") with the parameters it
// references, and how comparisons should treat it.
struct ResolverResult {
  std::string identifier;
  NullFallback null_fallback = NullFallback::kAuto;
  Params params;
  // Set when the operand stands for several values of one row.
  std::shared_ptr<const MultiMatchSubquery> multi_match;
  // Applied to the finished comparison that uses this operand.
  std::function<std::string(std::string)> after_build;
};

}  // namespace orvell::filter
