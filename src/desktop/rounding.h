#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace orvell::desktop {

// `value` rounded to the nearest integer (halves away from zero); none when
// it is not finite or the result leaves the 64-bit signed range.
inline std::optional<std::int64_t> RoundToInt64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double rounded = std::round(value);
  // 2^63 is exactly representable; everything below it converts safely.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace orvell::desktop
