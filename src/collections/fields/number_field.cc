/*
 * Converts input and column values to double, checks them against the field's limits and supports
 * adding and subtracting through setter keys. PrepareValue and PrepareColumnValue both end in
 * ToNumber, so a value has the same type whichever way it arrives. The setters write raw doubles
 * without applying any limit; that is left to ValidateValue.
 */
#include "collections/fields/number_field.h"

#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/record_access.h"
#include "types/cast.h"

namespace orvell::collections {

using validation::FieldError;

std::string NumberField::ColumnType() const { return "NUMERIC DEFAULT 0 NOT NULL"; }

Result<FieldValue> NumberField::PrepareColumnValue(const RecordAccess&, DbValue column) const {
  return FieldValue(ToNumber(column));
}

Result<FieldValue> NumberField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(ToNumber(raw));
}

validation::Check NumberField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* number = std::get_if<double>(&raw);
  if (!number) return UnsupportedValueType();
  // This has to come first. NaN compares false with everything, so it would slip past both bounds,
  // and infinity equals its own truncation, so it would pass the integer check.
  if (!std::isfinite(*number))
    return FieldError{"validation_not_a_number", "The submitted number is not properly formatted", {}};
  // Zero counts as no value and returns before the bounds: with min 5, an optional field accepts 0
  // but refuses 3.
  if (*number == 0) {
    if (required) return validation::Required(0.0);
    return std::nullopt;
  }
  // The test is on the value, not on how it was written, so 4.0 passes and 3.5, which truncates to
  // 3, does not.
  if (only_int && std::trunc(*number) != *number)
    return FieldError{"validation_only_int_constraint", "Decimal numbers are not allowed", {}};
  if (min && *number < *min)
    return FieldError{"validation_min_number_constraint", "Must be greater or equal than {{.min}}", {{"min", *min}}};
  if (max && *number > *max)
    return FieldError{"validation_max_number_constraint", "Must be less or equal than {{.max}}", {{"max", *max}}};
  return std::nullopt;
}

validation::Errors NumberField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  // Equal bounds are allowed and permit one non-zero value. With min 10 and max 4 the error is
  // placed on "max" and quotes 10.
  if (min && max && *max < *min)
    errors.Set("max",
               FieldError{"validation_min_number_constraint", "Must be greater or equal than {{.min}}", {{"min", *min}}});
  return errors;
}

void NumberField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  // An unset bound is written as null, which keeps it apart from a bound of 0.
  out["min"] = min ? boost::json::value(*min) : boost::json::value(nullptr);
  out["max"] = max ? boost::json::value(*max) : boost::json::value(nullptr);
  out["onlyInt"] = only_int;
  out["required"] = required;
}

Result<void> NumberField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "min", min), settings_io::Read(in, "max", max),
                          settings_io::Read(in, "onlyInt", only_int), settings_io::Read(in, "required", required));
}

Field::Setter NumberField::FindSetter(std::string_view key) const {
  // 0 replaces the value; 1 and -1 are the factor applied to the given number.
  int sign;
  if (key == name()) sign = 0;
  else if (key == name() + "+") sign = 1;
  else if (key == name() + "-") sign = -1;
  else return nullptr;
  return [sign, field = name()](RecordAccess& record, const boost::json::value& raw) {
    double given = ToNumber(raw);
    if (sign == 0) {
      record.SetRaw(field, given);
      return;
    }
    FieldValue current = record.GetRaw(field);
    // A current value that is neither a number nor text counts as 0. With 5 stored, "+" and 3 give
    // 5 + 1 * 3 = 8, and "-" gives 5 + -1 * 3 = 2.
    double base = 0;
    if (const auto* number = std::get_if<double>(&current)) base = *number;
    else if (const auto* text = std::get_if<std::string>(&current)) base = ToNumber(std::string_view(*text));
    record.SetRaw(field, base + sign * given);
  };
}

}  // namespace orvell::collections
