#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "base/error.h"

// Reading type-specific field settings from JSON. Absent or null members keep
// the current value; a member of the wrong type fails.
namespace orvell::collections::settings_io {

Result<void> Read(const boost::json::object& in, const char* key, std::string& out);
Result<void> Read(const boost::json::object& in, const char* key, bool& out);
Result<void> Read(const boost::json::object& in, const char* key, int64_t& out);
Result<void> Read(const boost::json::object& in, const char* key, double& out);
Result<void> Read(const boost::json::object& in, const char* key, std::optional<double>& out);
Result<void> Read(const boost::json::object& in, const char* key, std::vector<std::string>& out);

// Runs the reads in order and returns the first failure.
template <class... Results>
Result<void> All(Results... results) {
  Result<void> first;
  ((first = first ? results : first), ...);
  return first;
}

// The largest size-like setting allowed (2^53 - 1).
inline constexpr int64_t kMaxSafeInteger = 9007199254740991;

}  // namespace orvell::collections::settings_io
