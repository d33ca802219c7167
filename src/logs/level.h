#pragma once

namespace orvell::logs {

// Log levels are plain signed integers; any other value is allowed and is
// shown by its number.
inline constexpr int kLevelDebug = -4;
inline constexpr int kLevelInfo = 0;
inline constexpr int kLevelWarn = 4;
inline constexpr int kLevelError = 8;

}  // namespace orvell::logs
