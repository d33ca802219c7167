#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::jsvm {

// The declarations of the script interface (hook and migration files) in
// TypeScript, built from what fresh interpreters expose: the first line is
// a comment with the ten-digit Unix time `generated`.
std::string GenerateTypesFile(int64_t generated);

// The declarations generated when the program was built (the
// orvell_jsvm_types library).
std::string_view TypesFileContent();

// Writes `content` as "types.d.ts" in `dir` (made with its parents when
// missing) unless the file there already starts with the same 13 bytes,
// its version mark.
Result<void> RefreshTypesFile(const std::string& dir, std::string_view content);

}  // namespace orvell::jsvm
