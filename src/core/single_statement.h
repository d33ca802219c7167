#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "db/builder.h"

namespace orvell {

// Fails unless `sql` is exactly one SQL statement (an optional final ";"
// and white space after it are allowed). Statements rebuilt from
// stored schema (index definitions) must pass it, so that text such as
// "...; DROP TABLE x" stored in a definition can never run.
Result<void> CheckSingleStatement(std::string_view sql);

// CheckSingleStatement, then runs the statement.
Result<void> ExecSingleStatement(Builder& db, const std::string& sql);

}  // namespace orvell
