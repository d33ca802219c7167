#pragma once

#include <string>

namespace orvell {

// The lower-case text of an errno value, the same on every platform
// ("no such file or directory", "too many levels of symbolic links").
// The host reads these texts, so they must not depend on the C library.
std::string OsErrorText(int code);

}  // namespace orvell
