#pragma once

#include <memory>

#include "desktop/platform.h"

namespace orvell::desktop {

// Captures the screens of the X display named by $DISPLAY, read with
// XGetImage. The connection is opened by the first call, on the calling
// thread, and belongs to the capture alone.
std::shared_ptr<DisplayCapture> MakeX11DisplayCapture();

}  // namespace orvell::desktop
