/*
 * Reads and writes a coordinate pair as JSON object text. Scan and ScanJson both end in Decode,
 * which changes the point only when the whole object is acceptable, and both add the offending
 * value to the error.
 */
#include "types/geo_point.h"

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "types/cast.h"
#include "types/json_parse.h"
#include "types/json_text.h"

namespace orvell {
namespace {

Result<void> ReadMember(const boost::json::object& object, const char* key, double& target) {
  // An absent or null member keeps the target's current value and counts as success.
  auto* member = object.if_contains(key);
  if (member == nullptr || member->is_null()) return {};
  if (!member->is_number()) return Fail(fmt::format("the {} member must be a number", key));
  target = member->to_number<double>();
  return {};
}

Result<void> Decode(GeoPoint& point, const boost::json::value& value) {
  if (value.is_null()) return {};
  if (!value.is_object()) return Fail("expected a JSON object");
  // Works on a copy, so a valid "lon" followed by a bad "lat" leaves the point untouched.
  GeoPoint updated = point;
  if (auto ok = ReadMember(value.get_object(), "lon", updated.lon); !ok) return ok;
  if (auto ok = ReadMember(value.get_object(), "lat", updated.lat); !ok) return ok;
  point = updated;
  return {};
}

}  // namespace

std::string GeoPoint::String() const {
  std::string out = "{\"lon\":";
  AppendJsonNumber(out, lon);
  out += ",\"lat\":";
  AppendJsonNumber(out, lat);
  out += '}';
  return out;
}

Result<void> GeoPoint::Scan(const DbValue& value) {
  if (IsNull(value)) return {};
  std::string text = ToText(value);
  // Numbers skip the empty check and go on to Decode, which refuses them because they are not
  // objects.
  if (std::holds_alternative<std::string>(value) || std::holds_alternative<Blob>(value)) {
    if (text.empty()) return {};
  }
  auto parsed = ParseJson(text);
  Result<void> result = parsed ? Decode(*this, *parsed) : Result<void>(std::unexpected(parsed.error()));
  if (!result) {
    return Fail(result.error().Wrap(fmt::format("[GeoPoint] unable to scan value {}", text)));
  }
  return {};
}

Result<void> GeoPoint::ScanJson(const boost::json::value& value) {
  // A JSON string is treated as stored text, so it may itself hold the object.
  if (value.is_string()) return Scan(std::string(value.get_string()));
  if (auto result = Decode(*this, value); !result) {
    return Fail(result.error().Wrap(fmt::format("[GeoPoint] unable to scan value {}", WriteJson(value))));
  }
  return {};
}

}  // namespace orvell
