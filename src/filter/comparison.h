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

// CompareSql plus, for the plain (non-"?") operators, the test that no value
// of a multi-valued operand violates the comparison. The subqueries'
// parameters are appended to `params`; their aliases come from `names`.
Result<std::string> BuildComparison(std::string_view op, const ResolverResult& left, const ResolverResult& right,
                                    NameGenerator& names, Params& params);

}  // namespace orvell::filter
