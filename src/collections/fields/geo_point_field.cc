/*
 * Reads a longitude and latitude pair from text or JSON and checks that it lies within the valid
 * degrees. PrepareValue produces the GeoPoint that ValidateValue later demands, and the point 0, 0
 * stands for no value in both the column default and the required check.
 */
#include "collections/fields/geo_point_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/record_access.h"

namespace orvell::collections {

std::string GeoPointField::ColumnType() const { return "JSON DEFAULT '{\"lon\":0,\"lat\":0}' NOT NULL"; }

Result<FieldValue> GeoPointField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  GeoPoint point;
  Result<void> read;
  // A string is handed over as a database value, which is also the form a JSON column read as text
  // arrives in; other JSON goes straight to ScanJson.
  if (raw.is_string()) read = point.Scan(DbValue(std::string(raw.get_string())));
  else read = point.ScanJson(raw);
  if (!read) return Fail(read.error());
  return FieldValue(point);
}

validation::Check GeoPointField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* point = std::get_if<GeoPoint>(&raw);
  if (!point) return UnsupportedValueType();
  // Both coordinates must be zero to count as empty, so a point on the equator such as lon 10, lat
  // 0 goes on to the range checks.
  if (point->lon == 0 && point->lat == 0) return required ? validation::Required(std::string_view()) : std::nullopt;
  // The negated form matters for NaN: it fails both comparisons and is therefore refused, where
  // testing lat < -90 || lat > 90 would let it through.
  if (!(point->lat >= -90 && point->lat <= 90))
    return validation::FieldError{"validation_invalid_latitude", "Latitude must be between -90 and 90 degrees.", {}};
  if (!(point->lon >= -180 && point->lon <= 180))
    return validation::FieldError{"validation_invalid_longitude", "Longitude must be between -180 and 180 degrees.",
                                  {}};
  return std::nullopt;
}

validation::Errors GeoPointField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  return ValidateCommonSettings();
}

void GeoPointField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["required"] = required;
}

Result<void> GeoPointField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
