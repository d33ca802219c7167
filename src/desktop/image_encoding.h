#pragma once

// PNG and JPEG encoding of captured images, and Base64 for inline results.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/platform.h"

namespace orvell::desktop {

Result<std::vector<std::uint8_t>> EncodePng(const Image& image);

// `factor` is the compression factor 0..1 (1 = best quality); values outside
// that range act as the nearest end.
Result<std::vector<std::uint8_t>> EncodeJpeg(const Image& image, double factor);

// Standard Base64 with padding and no line breaks.
std::string EncodeBase64(const std::vector<std::uint8_t>& bytes);

}  // namespace orvell::desktop
