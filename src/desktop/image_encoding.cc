/*
 * Encodes packed 8-bit RGB images as PNG through libpng's simplified API or as JPEG through
 * TurboJPEG, and turns bytes into Base64 text. Both image encoders first check the buffer against
 * the stated dimensions, since the libraries read the pixels by width and height alone. Library
 * resources sit in unique_ptrs with custom deleters, so early returns release them.
 */
#include "desktop/image_encoding.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvell::desktop {
namespace {

// The size must match exactly: a 2 by 2 image needs 12 bytes. Widening before multiplying avoids
// int overflow for large dimensions.
bool HasPixels(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgb.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
}

// Frees only what libpng attached to the struct, which is why it can be used on a png_image on the
// stack.
struct PngImageFreer {
  void operator()(png_image* image) const { png_image_free(image); }
};

struct TurboJpegCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

struct TurboJpegBufferFreer {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

Result<std::vector<std::uint8_t>> EncodePng(const Image& image) {
  if (!HasPixels(image)) return Fail("encode png: empty image");
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = static_cast<png_uint_32>(image.width);
  header.height = static_cast<png_uint_32>(image.height);
  header.format = PNG_FORMAT_RGB;
  std::unique_ptr<png_image, PngImageFreer> cleanup(&header);
  png_alloc_size_t size = 0;
  // With no output buffer, this call only computes the size needed; the second call below does the
  // real write.
  if (!png_image_write_to_memory(&header, nullptr, &size, 0, image.rgb.data(), 0, nullptr) || size == 0) {
    return Fail(std::string("encode png: ") + header.message);
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&header, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
    return Fail(std::string("encode png: ") + header.message);
  }
  bytes.resize(size);
  return bytes;
}

Result<std::vector<std::uint8_t>> EncodeJpeg(const Image& image, double factor) {
  if (!HasPixels(image)) return Fail("encode jpeg: empty image");
  double percent = std::isfinite(factor) ? std::round(factor * 100) : 60;
  // Clamped while still a double, because converting an out-of-range value to int is undefined. A
  // factor of 0.6 gives 60, 0 gives 1 and 7.5 gives 100.
  int quality = static_cast<int>(std::clamp(percent, 1.0, 100.0));
  std::unique_ptr<void, TurboJpegCloser> handle(tjInitCompress());
  if (!handle) return Fail("encode jpeg: cannot start the encoder");
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  int failed = tjCompress2(handle.get(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &raw, &size,
                           TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  // Takes ownership before the failure check, so a buffer allocated by a failed call is freed too.
  std::unique_ptr<unsigned char, TurboJpegBufferFreer> buffer(raw);
  if (failed != 0 || !buffer) return Fail(std::string("encode jpeg: ") + tjGetErrorStr2(handle.get()));
  return std::vector<std::uint8_t>(buffer.get(), buffer.get() + size);
}

std::string EncodeBase64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every three bytes, rounded up: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  std::size_t left = bytes.size() - index;
  if (left > 0) {
    // The last one or two bytes are padded with zero bits, and "=" fills the group to four
    // characters. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
    std::uint32_t group = bytes[index] << 16;
    if (left == 2) group |= bytes[index + 1] << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace orvell::desktop
