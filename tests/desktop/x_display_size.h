#pragma once

#include <utility>

namespace orvell::desktop::testing_support {

// Width and height of the default screen of $DISPLAY; 0, 0 without one.
std::pair<int, int> XDisplaySize();

}  // namespace orvell::desktop::testing_support
