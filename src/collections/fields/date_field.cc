/*
 * Converts inputs and column values to DateTime, checks them against optional bounds and moves
 * those bounds to and from JSON. Value conversion reports no errors, while ReadDate, used for the
 * settings, fails on what it cannot read. The zero date has a meaning of its own: as a value it is
 * empty, as min or max it is no bound. DateFromRaw and DateFromColumn also serve the autodate
 * field.
 */
#include "collections/fields/date_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"

namespace orvell::collections {
namespace {

// A missing key leaves the current bound as it is, and out is assigned only once parsing has
// succeeded. Numbers are refused here, although DateFromRaw takes them for values.
Result<void> ReadDate(const boost::json::object& in, const char* key, DateTime& out) {
  const boost::json::value* v = in.if_contains(key);
  if (!v) return {};
  if (!v->is_string() && !v->is_null()) return Fail(std::string("json: cannot unmarshal ") + key + " as date");
  auto date = DateTime::FromJson(*v);
  if (!date) return Fail(date.error());
  out = *date;
  return {};
}

}  // namespace

DateTime DateFromRaw(const boost::json::value& raw) {
  if (raw.is_bool() || raw.is_array() || raw.is_object()) return DateTime();
  return DateTime::Scan(field_helpers::ToDbValue(raw));
}

DateTime DateFromColumn(DbValue column) {
  // A Blob's bytes are moved out and scanned as a plain column value, which is why the column is
  // taken by value.
  if (auto* blob = std::get_if<Blob>(&column)) return DateTime::Scan(DbValue(std::move(blob->bytes)));
  return DateTime::Scan(column);
}

std::string DateField::ColumnType() const { return "TEXT DEFAULT '' NOT NULL"; }

Result<FieldValue> DateField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(DateFromRaw(raw));
}

Result<FieldValue> DateField::PrepareColumnValue(const RecordAccess&, DbValue column) const {
  return FieldValue(DateFromColumn(std::move(column)));
}

Result<FieldValue> DateField::PrepareColumnText(const RecordAccess&, std::string_view text) const {
  return FieldValue(DateTime::ScanText(text));
}

validation::Check DateField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* date = std::get_if<DateTime>(&raw);
  if (!date) return UnsupportedValueType();
  // An empty date skips both bounds, so setting min does not make an optional field mandatory.
  if (date->IsZero()) return required ? validation::Required(std::string_view()) : std::nullopt;
  // Both bounds are inclusive: a date equal to min or max passes.
  if (!min.IsZero() && date->Before(min))
    return validation::FieldError{"validation_min_greater_equal_than_required", "must be no less than {{.threshold}}",
                                  {{"threshold", min.String()}}};
  if (!max.IsZero() && date->After(max))
    return validation::FieldError{"validation_max_less_equal_than_required", "must be no greater than {{.threshold}}",
                                  {{"threshold", max.String()}}};
  return std::nullopt;
}

validation::Errors DateField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  // Equal bounds are accepted, and the order matters only when both are set.
  if (!max.IsZero() && !min.IsZero() && max.Before(min))
    errors.Set("max", validation::FieldError{"validation_date_out_of_range", "the date is out of range", {}});
  return errors;
}

void DateField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["min"] = min.String();
  out["max"] = max.String();
  out["required"] = required;
}

Result<void> DateField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), ReadDate(in, "min", min), ReadDate(in, "max", max),
                          settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
