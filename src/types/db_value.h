#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orvell {

// Bytes that must travel as a BLOB rather than as text.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One value as the database stores it: NULL, an integer, a floating-point
// number, a text or a blob. Column values are read into and written from this.
using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;

inline bool IsNull(const DbValue& value) { return std::holds_alternative<std::nullptr_t>(value); }

}  // namespace orvell
