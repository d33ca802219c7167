#pragma once

// Owning handle of an Xlib display connection.

#include <memory>

#include "base/error.h"

struct _XDisplay;

namespace orvell::desktop {

struct X11DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using X11Display = std::unique_ptr<_XDisplay, X11DisplayCloser>;

// Connects to the display named by $DISPLAY. Xlib's protocol errors are made
// non-fatal for the connection's lifetime: a window that vanished while it was
// inspected must not end the helper.
Result<X11Display> OpenX11Display();

}  // namespace orvell::desktop
