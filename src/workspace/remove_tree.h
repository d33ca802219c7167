#pragma once

#include <string>

#include "base/error.h"

namespace orvell::workspace {

// Removes `name` in `dir_fd` and, when it is a real directory, everything
// below it. Symbolic links are removed, never followed. A missing entry is
// success. The walk holds a bounded number of descriptors whatever the depth,
// so a tree deeper than the descriptor limit is removed all the same.
Result<void> RemoveWorkspaceTreeAt(int dir_fd, const std::string& name);

}  // namespace orvell::workspace
