#pragma once

#include <cstddef>

namespace orvell::workspace {

// Largest file content the workspace commands read or write.
inline constexpr std::size_t kMaxContentBytes = 4194304;
// Limits of a workspace-relative path.
inline constexpr std::size_t kMaxPathComponents = 64;
inline constexpr std::size_t kMaxComponentBytes = 200;

}  // namespace orvell::workspace
