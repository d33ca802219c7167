#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell::workspace {

// Splits a workspace-relative path into its components, refusing anything
// that could name the root, leave the workspace or be read two ways:
// absolute paths, backslashes, empty, "." and ".." components, components
// over 200 bytes or holding a zero byte, and more than 64 components.
Result<std::vector<std::string>> WorkspaceParts(std::string_view path);

}  // namespace orvell::workspace
