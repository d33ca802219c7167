/*
 * Validates UTF-8 by decoding it until the first malformed sequence; empty text passes.
 */
#include "desktop/utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace orvell::desktop {

bool IsValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t index = 0; index < length;) {
    UChar32 point = 0;
    // Advances index past the sequence and sets point negative when it is malformed.
    U8_NEXT(bytes, index, length, point);
    if (point < 0) return false;
  }
  return true;
}

}  // namespace orvell::desktop
