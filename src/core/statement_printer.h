#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace orvell {

// The builder notation of `sql` as plain back-quoted SQL, for reading: a
// qualified "[[x.y]]" or "{{x.y}}" becomes `x`.`y`, any other "{{", "}}",
// "[[" or "]]" a back-quote (unless a single or double quote touches it),
// and "<nil>" becomes NULL.
std::string RewriteStatementNotation(std::string_view sql);

// One printed line: "[%.2fms] %v" of the elapsed whole milliseconds and the
// rewritten statement, without the colour.
std::string FormatDevStatement(std::chrono::nanoseconds elapsed, std::string_view sql);

// The development-mode statement printer: each statement on standard output,
// dark grey when the console takes colours. Bound values stay behind their
// "{:name}" placeholders: they include password hashes, token keys and
// secrets, and standard output is read by the host application.
StatementLogger NewDevStatementPrinter();

}  // namespace orvell
