/*
 * Builds the base query of a collection and adds a client's filter and sort to it. ApplyFilter
 * works on a copy, resolves filter and sort names through the resolver, then lets the resolver add
 * its joins and commits the copy.
 */
#include "resolver/apply_filter.h"

#include <utility>

#include "tools/names.h"

namespace orvell::resolver {

filter::ListQuery RecordsQuery(const collections::Collection& collection) {
  filter::ListQuery query;
  std::string table = Columnify(collection.name);
  query.columns = {"{{" + table + "}}.*"};
  query.table = table;
  return query;
}

Result<void> ApplyFilter(filter::ExprBuilder& exprs, filter::ListQuery& query, filter::FieldResolver& resolver,
                         std::string_view filter, std::span<const filter::SortField> sort, int max_expressions,
                         filter::Placeholders placeholders) {
  filter::ListQuery result = query;
  if (!filter.empty()) {
    auto condition = exprs.BuildExprWithLimit(filter, resolver, max_expressions, placeholders);
    if (!condition) return std::unexpected(condition.error());
    result.AndWhere(std::move(condition->sql), condition->params);
  }
  for (const auto& field : sort) {
    Params values;
    auto term = filter::BuildSortExpr(field, resolver, values);
    if (!term) return std::unexpected(term.error());
    // Values bound by a sort term must travel with the query, as the term's text refers to them.
    result.Bind(values);
    if (field.name == "@rowid" && term->find('.') == std::string::npos) {
      // Qualified by the main table, so joins cannot make it ambiguous.
      term->insert(2, Columnify(result.TableRef()) + ".");
    }
    result.order_by.push_back(std::move(*term));
  }
  // Must follow the filter and the sort, because resolving their names is what makes the resolver
  // collect joins.
  if (auto updated = resolver.UpdateQuery(result); !updated) return std::unexpected(updated.error());
  query = std::move(result);
  return {};
}

}  // namespace orvell::resolver
