#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/params.h"
#include "filter/resolver_result.h"

namespace orvell::filter {

// A SELECT that filters, resolvers and the list provider refine step by
// step before it runs: the selection, one main table, LEFT JOINs (unique by
// alias), AND-ed conditions, grouping, ordering and paging. Every text is in
// the builder notation; values travel in `params`.
struct ListQuery {
  bool distinct = false;
  std::vector<std::string> columns;  // "*" when empty
  std::string table;                 // the main table, quoted when written
  std::string alias;                 // its alias, or empty
  std::vector<Join> joins;
  std::vector<std::string> where;    // AND-ed
  std::vector<std::string> group_by;
  std::vector<std::string> order_by;
  int64_t limit = -1;
  int64_t offset = 0;
  Params params;

  // The alias of the main table, or its name when it has none.
  const std::string& TableRef() const { return alias.empty() ? table : alias; }

  // Adds a join; a join with an alias already present replaces that one.
  void AddJoin(Join join);
  // AND-s `condition` (parenthesised) to the WHERE clause and binds `values`.
  void AndWhere(std::string condition, const Params& values = {});
  void Bind(const Params& values);

  std::string Sql() const;
};

}  // namespace orvell::filter
