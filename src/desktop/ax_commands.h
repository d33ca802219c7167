#pragma once

// ax-trust and ax-snapshot: whether the accessibility interface may be used,
// and a bounded flat list of the elements of one application an agent could
// act on.

#include <cstddef>

#include "desktop/args.h"
#include "desktop/outcome.h"
#include "desktop/platform.h"

namespace orvell::desktop {

struct SnapshotLimits {
  std::size_t default_max = 200;     // elements reported without --max
  std::size_t max_examined = 6000;   // elements examined at most
  std::size_t text_characters = 160; // user-perceived characters of a name or value
  double min_extent = 0.5;           // width and height must exceed this (points)
};

Outcome RunAxTrust(Platform& platform);

// `args` starts with the subcommand word.
Outcome RunAxSnapshot(Args args, Platform& platform, const SnapshotLimits& limits = {});

}  // namespace orvell::desktop
