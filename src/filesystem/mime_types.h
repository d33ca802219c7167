#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell::filesystem {

// How many leading bytes DetectMimeType looks at.
inline constexpr std::size_t kDetectLength = 8192;

// The extension (with its dot) commonly used for the media type `type`
// (parameters ignored), or "" when none is known.
std::string ExtensionForType(std::string_view type);

// The media type of content starting with `head` by the libmagic database
// (no parameters, e.g. "image/png").
Result<std::string> DetectMimeType(std::string_view head);

// Whether the detected type `detected` is one of `allowed`: the type itself,
// one of its aliases ("image/jpg" for "image/jpeg") or a parent type
// ("text/plain" for any text, "application/octet-stream" for anything).
bool MimeTypeAllowed(std::string_view detected, const std::vector<std::string>& allowed);

}  // namespace orvell::filesystem
