#pragma once

#include <string>
#include <variant>
#include <vector>

#include "types/date_time.h"
#include "types/geo_point.h"
#include "types/json_raw.h"

namespace orvell::collections {

// A password field's value: the stored bcrypt hash and, only between being
// set and being saved, the plain text it was made from.
struct PasswordValue {
  std::string hash;
  std::string plain;
  std::string last_error;  // hashing failure, empty when none

  bool operator==(const PasswordValue&) const = default;
};

// The in-memory value of one record field. Each field type keeps exactly one
// of these alternatives (text, number, bool, date, raw JSON, geo point, list
// of texts for multiple selects, relations and files, password); monostate is
// "not set yet".
using FieldValue = std::variant<std::monostate, std::string, double, bool, DateTime, JsonRaw, GeoPoint,
                                std::vector<std::string>, PasswordValue>;

}  // namespace orvell::collections
