#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "validation/rules.h"

namespace orvell::dbutils {

// Turns the database's "UNIQUE constraint failed: t.a, t.b" into
// "validation_not_unique" errors for exactly the listed fields it names.
// Other errors, and errors that already are validation error maps, pass
// unchanged.
Error NormalizeUniqueIndexError(const Error& error, std::string_view table, const std::vector<std::string>& fields);

// Merges two optional errors: two validation error maps become one (b wins
// for the same key), a single map wins over a plain error, and two plain
// errors are joined.
std::optional<Error> JoinValidationErrors(const std::optional<Error>& a, const std::optional<Error>& b);

// Rule: empty, or a valid regular expression ("validation_invalid_regex").
validation::Check IsRegex(std::string_view value);
// Rule: empty, or an IPv4/IPv6 address or CIDR subnet.
validation::Check IPOrSubnet(std::string_view value);

}  // namespace orvell::dbutils
