/*
 * Stamps a record's date column with the current time while the record is being written. Values
 * arrive through the Prepare methods, but the stamping happens in Intercept, which compares the
 * current date with the last one remembered on the same record under a prefixed key. Because the
 * field produces its own value, ValidateValue accepts everything and the plain setter discards its
 * input.
 */
#include "collections/fields/autodate_field.h"

#include <boost/json.hpp>

#include "collections/collection.h"
#include "collections/fields/date_field.h"
#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "collections/schema_app.h"

namespace orvell::collections {

std::string AutodateField::ColumnType() const { return "TEXT DEFAULT '' NOT NULL"; }

Result<FieldValue> AutodateField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(DateFromRaw(raw));
}

Result<FieldValue> AutodateField::PrepareColumnValue(const RecordAccess&, DbValue column) const {
  return FieldValue(DateFromColumn(std::move(column)));
}

Result<FieldValue> AutodateField::PrepareColumnText(const RecordAccess&, std::string_view text) const {
  return FieldValue(DateTime::ScanText(text));
}

validation::Check AutodateField::ValidateValue(const Context&, SchemaApp&, const RecordAccess&) const {
  return std::nullopt;
}

validation::Errors AutodateField::ValidateSettings(const Context&, SchemaApp& app, const Collection& collection) const {
  validation::Errors errors = ValidateCommonSettings(/*with_help=*/false);
  if (!collection.IsNew()) {
    auto stored = app.FindCachedCollectionByNameOrId(collection.id());
    if (stored && *stored) {
      // The cast gives null when no field with this id is stored or the stored one has another
      // type, and then there is nothing to compare. Otherwise both flags are fixed: a stored
      // onCreate of true with false here puts the mismatch error on onCreate.
      const auto* old = dynamic_cast<const AutodateField*>((*stored)->fields.GetById(id()));
      validation::FieldError mismatch{"validation_values_mismatch", "Values don't match.", {}};
      if (old && old->on_create != on_create) errors.Set("onCreate", mismatch);
      if (old && old->on_update != on_update) errors.Set("onUpdate", mismatch);
    }
  }
  // A mismatch already set on onCreate is kept instead of being replaced by this error.
  if (!on_create && !on_update && !errors.Find("onCreate"))
    errors.Set("onCreate",
               validation::FieldError{"validation_required", "either onCreate or onUpdate must be enabled", {}});
  return errors;
}

void AutodateField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out, /*with_help=*/false);
  out["onCreate"] = on_create;
  out["onUpdate"] = on_update;
}

Result<void> AutodateField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in, /*with_help=*/false), settings_io::Read(in, "onCreate", on_create),
                          settings_io::Read(in, "onUpdate", on_update));
}

Field::Setter AutodateField::FindSetter(std::string_view key) const {
  // A setter that does nothing differs from the null returned for other keys, which offers no
  // setter at all.
  if (key == name()) return [](RecordAccess&, const boost::json::value&) {};
  return nullptr;
}

Result<void> AutodateField::Intercept(const Context&, SchemaApp&, RecordAccess& record, std::string_view action,
                                      const std::function<Result<void>()>& next) const {
  bool refresh = (action == "createExecute" && on_create) || (action == "updateExecute" && on_update);
  if (action != "createExecute" && action != "updateExecute") return next();
  std::string last_key = std::string(kLastKnownKeyPrefix) + name();
  if (refresh) {
    FieldValue remembered = record.GetRaw(last_key);
    // Until a write has been remembered, the record's original value is the one to compare with.
    DateTime last = std::holds_alternative<std::monostate>(remembered)
                        ? field_helpers::DateOf(record.GetOriginalRaw(name()))
                        : field_helpers::DateOf(remembered);
    // Only a value nobody touched since it was loaded or last written here is
    // refreshed, so a date set explicitly by code is saved as it is.
    if (field_helpers::DateOf(record.GetRaw(name())) == last) {
      DateTime now = DateTime::Now();
      record.SetRaw(name(), now);
      record.SetRaw(last_key, now);
    }
  }
  if (auto done = next(); !done) return done;
  // After a successful write the saved value becomes the remembered one, even if code set it. With
  // T1 loaded and T5 set by code, T5 is saved and remembered, so the next refreshing update
  // replaces it unless it is changed again. When next fails, this step is skipped.
  record.SetRaw(last_key, record.GetRaw(name()));
  return {};
}

}  // namespace orvell::collections
