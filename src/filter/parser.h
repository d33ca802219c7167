#pragma once

#include <string_view>

#include "base/error.h"
#include "filter/expr.h"

namespace orvell::filter {

// Parses filter text into its expression groups. Whitespace and comments are
// skipped; parenthesised groups are parsed recursively. Fails with the first
// scanning or grammar error ("empty filter expression" for a text without
// any comparison).
Result<ExprGroups> Parse(std::string_view text);

}  // namespace orvell::filter
