#pragma once

// capture: one still image of a whole display, written to a file or returned
// inline as Base64, with its pixel size.

#include <chrono>
#include <memory>

#include "desktop/args.h"
#include "desktop/outcome.h"
#include "desktop/platform.h"

namespace orvell::desktop {

struct CaptureSettings {
  // How long to wait for the platform to deliver the image. A capture that
  // hangs (a stuck display server, a permission prompt) fails after this.
  std::chrono::milliseconds time_limit{5000};
};

// Captures the display `requested` (falling back to the first display when it
// is out of range) on a worker thread and waits at most `time_limit`.
Result<Image> CaptureWithin(std::shared_ptr<DisplayCapture> capture, std::int64_t requested,
                            std::chrono::milliseconds time_limit);

// `args` starts with the subcommand word.
Outcome RunCapture(Args args, Platform& platform, const CaptureSettings& settings = {});

}  // namespace orvell::desktop
