#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::workspace {

// Replaces `name` in `dir_fd` with `content` only if it still holds what the
// caller expects: exactly "missing" (no entry at all) or the lowercase
// hexadecimal SHA-256 digest of its current content. A concurrent change is
// never lost silently: it is either rolled back into place or left under a
// temporary name that the error names.
Result<void> CompareWriteWorkspaceFile(int dir_fd, const std::string& name, std::string_view content,
                                       std::string_view expected);

// The lowercase hexadecimal SHA-256 digest of `data`.
std::string Sha256Hex(std::string_view data);

}  // namespace orvell::workspace
