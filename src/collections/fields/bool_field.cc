/*
 * Converts JSON inputs and column values to a bool through ToBool, checks the record's flag
 * against the required setting and moves that setting to and from JSON.
 */
#include "collections/fields/bool_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/record_access.h"
#include "types/cast.h"

namespace orvell::collections {

std::string BoolField::ColumnType() const { return "BOOLEAN DEFAULT FALSE NOT NULL"; }

Result<FieldValue> BoolField::PrepareColumnValue(const RecordAccess&, DbValue column) const {
  return FieldValue(ToBool(column));
}

Result<FieldValue> BoolField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(ToBool(raw));
}

validation::Check BoolField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* flag = std::get_if<bool>(&raw);
  // A value that is still unset (monostate) or of another type is an error even when the flag is
  // not required.
  if (!flag) return UnsupportedValueType();
  // Required receives the flag itself, so false counts as missing and true passes.
  if (required) return validation::Required(*flag);
  return std::nullopt;
}

validation::Errors BoolField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  return ValidateCommonSettings();
}

void BoolField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["required"] = required;
}

Result<void> BoolField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
