#pragma once

#include "filter/expr_builder.h"
#include "tools/list.h"

namespace orvell::resolver {

// What every record field resolver shares: the filter builder with its parse
// cache and the compiled identifier patterns. Thread-safe; the application
// owns one for its whole life.
struct ResolverTools {
  filter::ExprBuilder exprs;
  RegexCache patterns;
};

}  // namespace orvell::resolver
