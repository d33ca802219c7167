#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::filesystem {

// How many leading bytes SniffContentType looks at.
inline constexpr std::size_t kSniffLength = 512;

// The content type of `data` by the standard MIME-sniffing signatures (HTML,
// XML, PDF, images, audio and video, fonts, archives), else
// "text/plain; charset=utf-8" for text and "application/octet-stream" for
// binary bytes. Only the first 512 bytes count.
std::string SniffContentType(std::string_view data);

// `value` parsed as a media type and written back in its canonical form:
// type and parameter names lower-case, parameter values quoted when needed.
Result<std::string> FormatMediaType(std::string_view value);

}  // namespace orvell::filesystem
