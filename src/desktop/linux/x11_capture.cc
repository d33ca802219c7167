/*
 * Copies the contents of an X screen into a packed RGB image. The capture object connects on the
 * first request and keeps that connection. Capture then fetches the root window's pixels and
 * converts them row by row, either by reordering bytes or, for other pixel layouts, through
 * XGetPixel and Channel.
 */
#include "desktop/linux/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>

#include "desktop/linux/x11_connection.h"

namespace orvell::desktop {
namespace {

// XDestroyImage frees the pixel data together with the structure.
struct XImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Scales a channel extracted with `mask` to 0..255.
std::uint8_t Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int bits = std::popcount(mask);
  unsigned long value = (pixel & mask) >> shift;
  // With mask 0xF800 the shift is 11 and the width 5 bits, so max is 31; a channel value of 31
  // becomes 255 and 16 becomes 131.
  unsigned long max = (1ul << bits) - 1;
  return static_cast<std::uint8_t>(value * 255 / max);
}

class X11DisplayCapture : public DisplayCapture {
 public:
  Result<int> DisplayCount() override {
    if (Result<void> connected = Connect(); !connected) return Fail(connected.error());
    return ScreenCount(display_.get());
  }

  Result<Image> Capture(int index) override {
    if (Result<void> connected = Connect(); !connected) return Fail(connected.error());
    Display* display = display_.get();
    if (index < 0 || index >= ScreenCount(display)) return Fail("no such screen");
    Screen* screen = ScreenOfDisplay(display, index);
    int width = WidthOfScreen(screen);
    int height = HeightOfScreen(screen);
    std::unique_ptr<XImage, XImageDestroyer> pixels(XGetImage(
        display, RootWindowOfScreen(screen), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
        AllPlanes, ZPixmap));
    if (!pixels) return Fail("read screen pixels");

    Visual* visual = DefaultVisualOfScreen(screen);
    // The image's own masks are preferred; those of the default visual fill in where the image
    // reports zero.
    unsigned long red = pixels->red_mask ? pixels->red_mask : visual->red_mask;
    unsigned long green = pixels->green_mask ? pixels->green_mask : visual->green_mask;
    unsigned long blue = pixels->blue_mask ? pixels->blue_mask : visual->blue_mask;
    // A zero mask would make Channel return 0 for every pixel, so such a screen is refused.
    if (red == 0 || green == 0 || blue == 0) return Fail("screen visual is not true colour");

    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    // Reordering bytes is right only if each pixel is four bytes with blue first in memory; any
    // other layout goes through XGetPixel.
    bool fast = pixels->bits_per_pixel == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF &&
                pixels->byte_order == LSBFirst;
    std::uint8_t* out = image.rgb.data();
    for (int y = 0; y < height; ++y) {
      // Rows can end in padding, so each starts at a multiple of bytes_per_line and not at width
      // times the pixel size.
      const auto* row = reinterpret_cast<const std::uint8_t*>(pixels->data + static_cast<long>(y) * pixels->bytes_per_line);
      for (int x = 0; x < width; ++x) {
        if (fast) {
          // Little-endian 0x00RRGGBB: bytes B, G, R, unused.
          out[0] = row[x * 4 + 2];
          out[1] = row[x * 4 + 1];
          out[2] = row[x * 4 + 0];
        } else {
          unsigned long pixel = XGetPixel(pixels.get(), x, y);
          out[0] = Channel(pixel, red);
          out[1] = Channel(pixel, green);
          out[2] = Channel(pixel, blue);
        }
        out += 3;
      }
    }
    return image;
  }

 private:
  Result<void> Connect() {
    if (display_) return {};
    Result<X11Display> display = OpenX11Display();
    if (!display) return Fail(display.error());
    display_ = std::move(*display);
    return {};
  }

  X11Display display_;
};

}  // namespace

std::shared_ptr<DisplayCapture> MakeX11DisplayCapture() { return std::make_shared<X11DisplayCapture>(); }

}  // namespace orvell::desktop
