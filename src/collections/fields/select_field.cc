/*
 * Implements a field whose value is picked from a configured list of texts. Values are converted
 * and stored as one text or as a JSON array, depending on IsMultiple(). Validation compares the
 * selection with `values` in memory and needs neither the database nor the context.
 * ValidateSettings keeps max_select within the number of options.
 */
#include "collections/fields/select_field.h"

#include <algorithm>

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"

namespace orvell::collections {

using validation::FieldError;

std::string SelectField::ColumnType() const {
  return IsMultiple() ? "JSON DEFAULT '[]' NOT NULL" : "TEXT DEFAULT '' NOT NULL";
}

Result<FieldValue> SelectField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return field_helpers::ListValue(field_helpers::UniqueStrings(raw), IsMultiple());
}

Result<DbValue> SelectField::DriverValue(const RecordAccess& record) const {
  return field_helpers::ListDbValue(record.GetRaw(name()), IsMultiple());
}

validation::Check SelectField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  // A record can hold a value type that didn't come from PrepareValue, so the type is checked
  // before the value is read as a list.
  if (!std::holds_alternative<std::string>(raw) && !std::holds_alternative<std::vector<std::string>>(raw))
    return UnsupportedValueType();
  std::vector<std::string> selected = field_helpers::UniqueStrings(raw);
  if (selected.empty()) return required ? validation::RequiredList(0) : std::nullopt;
  // An unset maximum allows one item, in line with IsMultiple() being false for it.
  int64_t limit = max_select <= 0 ? 1 : max_select;
  if (static_cast<int64_t>(selected.size()) > limit)
    return FieldError{"validation_too_many_values", "Select no more than {{.maxSelect}}", {{"maxSelect", limit}}};
  for (const auto& item : selected) {
    // The comparison is exact, including letter case, and the first unknown item ends the check.
    // With options "a" and "b", selecting "a" and "c" reports "c".
    if (std::find(values.begin(), values.end(), item) == values.end())
      return FieldError{"validation_invalid_value", "Invalid value {{.value}}", {{"value", item}}};
  }
  return std::nullopt;
}

validation::Errors SelectField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  if (auto check = validation::RequiredList(values.size())) errors.Set("values", *check);
  // Without options the limit is 1 rather than 0, so a max_select of 1 gets no second error on top
  // of the missing options.
  int64_t limit = values.empty() ? 1 : static_cast<int64_t>(values.size());
  // 0 stands for a single selection and needs no range check. With three options, 3 is accepted
  // and 4 is refused.
  if (max_select != 0) {
    if (auto check = validation::Min(static_cast<double>(max_select), 0)) errors.Set("maxSelect", *check);
    else if (auto too_many = validation::Max(static_cast<double>(max_select), static_cast<double>(limit)))
      errors.Set("maxSelect", *too_many);
  }
  return errors;
}

void SelectField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["values"] = boost::json::array(values.begin(), values.end());
  out["maxSelect"] = max_select;
  out["required"] = required;
}

Result<void> SelectField::ReadSettings(const boost::json::object& in) {
  // A "values" member replaces the whole option list and isn't merged with the current one.
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "values", values),
                          settings_io::Read(in, "maxSelect", max_select), settings_io::Read(in, "required", required));
}

Field::Setter SelectField::FindSetter(std::string_view key) const {
  return field_helpers::ListSetter(key, name(), IsMultiple());
}

}  // namespace orvell::collections
