#pragma once

// Test images made with libvips: solid colour bands, EXIF orientation, and
// reading back what the server made.

#include <vips/vips.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvell::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline void EnsureVips() {
  static const bool ok = vips_init("files-test") == 0;
  (void)ok;
}

// A width x height RGB image whose upper half is `top` and lower half
// `bottom`, encoded by the saver of `suffix` (".png", ".jpg", ".webp",
// ".gif"); with `orientation` set, the EXIF orientation tag is written.
inline std::string MakeImage(int width, int height, const std::string& suffix, Rgb top = {255, 0, 0},
                             Rgb bottom = {0, 0, 255}, int orientation = 0) {
  EnsureVips();
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const Rgb& color = y < height / 2 ? top : bottom;
    for (int x = 0; x < width; ++x) {
      size_t at = (static_cast<size_t>(y) * width + x) * 3;
      pixels[at] = static_cast<unsigned char>(color.r);
      pixels[at + 1] = static_cast<unsigned char>(color.g);
      pixels[at + 2] = static_cast<unsigned char>(color.b);
    }
  }
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  if (orientation != 0) vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
  void* buffer = nullptr;
  size_t size = 0;
  std::string out;
  if (vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &size, nullptr) == 0) {
    out.assign(static_cast<const char*>(buffer), size);
    g_free(buffer);
  }
  g_object_unref(image);
  return out;
}

// The width and height of an encoded image ({0, 0} when it does not decode).
inline std::pair<int, int> ImageSize(const std::string& bytes) {
  EnsureVips();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) {
    vips_error_clear();
    return {0, 0};
  }
  std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

// The colour of the pixel at x, y of an encoded image.
inline Rgb PixelAt(const std::string& bytes, int x, int y) {
  EnsureVips();
  Rgb color;
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) return color;
  double* values = nullptr;
  int count = 0;
  if (vips_getpoint(image, &values, &count, x, y, nullptr) == 0 && count >= 3) {
    color = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2])};
  }
  g_free(values);
  g_object_unref(image);
  return color;
}

inline bool IsRed(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
inline bool IsBlue(Rgb c) { return c.b > 200 && c.r < 60 && c.g < 60; }

}  // namespace orvell::testing
