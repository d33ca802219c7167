/*
 * Turns encoded image bytes into a width, a height and 8-bit RGB samples, so that tests can
 * compare single pixels. Both decoders return nullopt when the library rejects the header or the
 * pixel data.
 */
#pragma once

// Decoding of the helper's images in tests: PNG through libpng, JPEG through
// TurboJPEG, Base64 by hand.

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvell::desktop::testing_support {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // Rows follow each other without padding, three bytes a pixel. In an image 320 wide, pixel (10,
  // 10) starts at byte (10 * 320 + 10) * 3 = 9630. The coordinates must lie inside the image.
  std::vector<int> Pixel(int x, int y) const {
    std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

inline std::optional<Decoded> DecodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  Decoded decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

inline std::optional<Decoded> DecodeJpeg(const std::string& bytes) {
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(handle, data, bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
    tjDestroy(handle);
    return std::nullopt;
  }
  Decoded decoded{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  int failed = tjDecompress2(handle, data, bytes.size(), decoded.rgb.data(), width, 0, height, TJPF_RGB, 0);
  // The handle is released before the result is tested, so success and failure both free it.
  tjDestroy(handle);
  if (failed != 0) return std::nullopt;
  return decoded;
}

inline std::string DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;  // padding
    // Each character adds six bits, and a byte is taken as soon as eight are there. For "TQ==", T
    // is 19 and Q is 16, so group is 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 it gives
    // 77, the letter M. The four bits left over are dropped at the padding.
    group = (group << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace orvell::desktop::testing_support
