#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "collections/collection.h"
#include "filter/expr_builder.h"
#include "filter/field_resolver.h"
#include "filter/list_query.h"
#include "filter/sort.h"

namespace orvell::resolver {

// SELECT {{name}}.* FROM {{name}}: the records of a collection, ready for
// ApplyFilter.
filter::ListQuery RecordsQuery(const collections::Collection& collection);

// AND-s `filter` (skipped when empty) to `query`, appends the ORDER BY terms
// of `sort` and then adds the joins the resolver collected. Nothing of the
// query changes when it fails.
Result<void> ApplyFilter(filter::ExprBuilder& exprs, filter::ListQuery& query, filter::FieldResolver& resolver,
                         std::string_view filter, std::span<const filter::SortField> sort = {},
                         int max_expressions = filter::ExprBuilder::kDefaultMaxExpressions,
                         filter::Placeholders placeholders = {});

}  // namespace orvell::resolver
