/*
 * Opens the X connection named by $DISPLAY as an owning pointer whose deleter closes it, with an
 * Xlib error handler that ignores protocol errors.
 */
#include "desktop/linux/x11_connection.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include <fmt/format.h>

namespace orvell::desktop {
namespace {

int IgnoreProtocolError(Display*, XErrorEvent*) { return 0; }

}  // namespace

void X11DisplayCloser::operator()(_XDisplay* display) const { XCloseDisplay(display); }

Result<X11Display> OpenX11Display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return Fail("cannot open display: DISPLAY is not set");
  X11Display display(XOpenDisplay(name));
  if (!display) return Fail(fmt::format("cannot open display {}", name));
  // Xlib keeps one error handler for the whole process, so this replaces it for other connections
  // too.
  XSetErrorHandler(IgnoreProtocolError);
  return display;
}

}  // namespace orvell::desktop
