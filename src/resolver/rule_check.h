#pragma once

#include <string_view>

#include "base/error.h"
#include "core/app.h"
#include "resolver/resolver_tools.h"

namespace orvell::resolver {

// Whether `rule` builds as a filter over `collection` (which need not be
// stored yet): hidden fields allowed, no request, at most 200 comparisons.
// An empty rule passes. The error is the builder's, unwrapped.
Result<void> CheckRuleSyntax(App& app, ResolverTools& tools, const collections::Collection& collection,
                             std::string_view rule);
// The same with tools of its own (no shared parse cache).
Result<void> CheckRuleSyntax(App& app, const collections::Collection& collection, std::string_view rule);

}  // namespace orvell::resolver
