/*
 * Holds a text whose size is limited in bytes. Inputs become text through ToText, ValidateValue
 * applies the limit, and the settings methods check, write and read the options.
 */
#include "collections/fields/editor_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "types/cast.h"

namespace orvell::collections {

std::string EditorField::ColumnType() const { return "TEXT DEFAULT '' NOT NULL"; }

Result<FieldValue> EditorField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(ToText(raw));
}

validation::Check EditorField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* text = std::get_if<std::string>(&raw);
  if (!text) return UnsupportedValueType();
  // Empty text is settled before the size check: an error when the field is required, valid
  // otherwise.
  if (text->empty()) return required ? validation::Required(std::string_view()) : std::nullopt;
  // size() counts bytes, so ten letters of two UTF-8 bytes each count as 20. A text of exactly
  // MaxSize() bytes passes.
  if (static_cast<int64_t>(text->size()) > MaxSize())
    return validation::FieldError{"validation_content_size_limit",
                                  "The maximum allowed content size is {{.maxSize}} bytes", {{"maxSize", MaxSize()}}};
  return std::nullopt;
}

validation::Errors EditorField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  field_helpers::CheckSizeSetting(errors, "maxSize", max_size);
  return errors;
}

void EditorField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  // The setting is written from max_size itself, while validation asks MaxSize() for the limit.
  out["maxSize"] = max_size;
  out["convertURLs"] = convert_urls;
  out["required"] = required;
}

Result<void> EditorField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "maxSize", max_size),
                          settings_io::Read(in, "convertURLs", convert_urls),
                          settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
