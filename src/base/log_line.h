#pragma once

#include <cstdio>
#include <string_view>

namespace orvell {

// Writes "YYYY/MM/DD HH:MM:SS message\n" in local time: the one-line form in
// which the one-shot commands report their final failure.
void WriteLogLine(std::FILE* out, std::string_view message);

}  // namespace orvell

#include "base/error.h"

namespace orvell {

// Exit status of a one-shot command: 0 on success; on failure the message is
// written to standard error as one log line and the status is 1.
int ReportCommandResult(const Result<void>& result);

}  // namespace orvell
