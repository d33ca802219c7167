#pragma once

#include <string>

#include "logs/pending_log.h"

namespace orvell::logs {

// Whether console output should be coloured: not when NO_COLOR is set to a
// non-empty value, when TERM is "dumb", or when standard output is not a
// terminal.
bool ConsoleColorEnabled();

// The development console form of an entry: a level label and the message
// on one line, then either the request's "error" and "details" (each on its
// own, further indented line) for request logs, or the data as JSON.
std::string FormatConsoleLog(const Log& log, bool color);

// Writes FormatConsoleLog to standard output in one write.
void PrintConsoleLog(const Log& log);

}  // namespace orvell::logs
