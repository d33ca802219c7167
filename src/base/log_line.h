#pragma once

#include <cstdio>
#include <string_view>

namespace orvell {

// Writes "YYYY/MM/DD HH:MM:SS message\n" in local time: the one-line form in
// which the one-shot commands report their final failure.
void WriteLogLine(std::FILE* out, std::string_view message);

}  // namespace orvell
