#pragma once

#include <map>
#include <string>

#include <boost/json/fwd.hpp>

#include "base/error.h"
#include "types/db_value.h"

namespace orvell {

// A longitude/latitude pair. Its JSON, text and storage forms are the same
// object text with exactly the keys "lon" and "lat", in that order.
struct GeoPoint {
  double lon = 0;
  double lat = 0;

  std::string String() const;
  DbValue ToDbValue() const { return String(); }
  std::map<std::string, double> AsMap() const { return {{"lon", lon}, {"lat", lat}}; }

  // NULL and empty texts change nothing; texts and blobs are read as a JSON
  // object whose "lon" and "lat" replace the current values (absent keys keep
  // them, other keys are ignored).
  Result<void> Scan(const DbValue& value);
  // The same for a JSON value: an object is read as above, null changes nothing.
  Result<void> ScanJson(const boost::json::value& value);

  bool operator==(const GeoPoint&) const = default;
};

}  // namespace orvell
