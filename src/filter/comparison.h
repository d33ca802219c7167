#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "filter/random_names.h"
#include "filter/resolver_result.h"

namespace orvell::filter {

// The SQL of `left op right` for one of the 16 sign operators, with NULL and
// the empty text treated alike where the operands allow it. `right` must
// already hold its final parameter values ("~" patterns wrapped).
Result<std::string> CompareSql(std::string_view op, const ResolverResult& left, const ResolverResult& right);

// The operand as it reads inside a subquery over its multi-match joins: its
// value identifier instead of its own; other operands stay as they are.
ResolverResult RowOperand(const ResolverResult& operand);

// For the plain (non-"?") operators with a multi-valued operand: the test
// that no value of that operand violates the comparison, "NOT EXISTS (...)"
// over the operand's own multi-match subquery (each side its own copy when
// both are multi-valued). Empty for the "?" operators and single values. The
// subqueries' parameters are appended to `params`; aliases come from `names`.
Result<std::string> AllValuesSql(std::string_view op, const ResolverResult& left, const ResolverResult& right,
                                 NameGenerator& names, Params& params);

}  // namespace orvell::filter
