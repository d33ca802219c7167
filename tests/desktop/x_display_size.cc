/*
 * Opens a brief connection to the X server, reads the default screen's size and closes the
 * connection again before returning the pair.
 */
#include "x_display_size.h"

#include <X11/Xlib.h>

namespace orvell::desktop::testing_support {

std::pair<int, int> XDisplaySize() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {0, 0};
  std::pair<int, int> size{DisplayWidth(display, DefaultScreen(display)),
                           DisplayHeight(display, DefaultScreen(display))};
  XCloseDisplay(display);
  return size;
}

}  // namespace orvell::desktop::testing_support
