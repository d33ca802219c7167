#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace orvell::desktop {

// Writes `bytes` to `path`, replacing any existing file: the data goes to a
// new file with a random name beside it, is flushed, then renamed over the
// target, so a failure never leaves a half-written image behind. The error
// message is the lower-case operating-system text of the cause.
Result<void> ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace orvell::desktop
