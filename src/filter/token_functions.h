#pragma once

#include <functional>

#include "base/error.h"
#include "filter/resolver_result.h"
#include "filter/token.h"

namespace orvell::filter {

// Resolves one argument token the way an operand is resolved.
using ArgumentResolver = std::function<Result<ResolverResult>(const Token&)>;

// The SQL of a function operand ("geoDistance", "strftime"); fails with
// "unknown function %q" for any other name.
Result<ResolverResult> CallTokenFunction(const Token& function, const ArgumentResolver& resolve);

}  // namespace orvell::filter
