/*
 * Keeps any JSON value as text, turning loose string input into valid JSON and checking size,
 * syntax and presence. PrepareValue normalises the input into a JsonRaw, and ValidateValue then
 * works on its bytes without changing them.
 */
#include "collections/fields/json_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "types/json_text.h"

namespace orvell::collections {
namespace {

// The error-code overload reports bad syntax without throwing. The whole text has to be one JSON
// value, so trailing content such as in "1 2" counts as invalid.
bool IsValidJson(std::string_view text) {
  boost::system::error_code ec;
  boost::json::parse(text, ec);
  return !ec;
}

// A text input as JSON text: JSON literals and texts that already look like
// and are valid JSON stay; anything else becomes a JSON string.
std::string NormalizeText(std::string_view text) {
  // Empty input becomes an empty JSON string, not null.
  if (text.empty()) return "\"\"";
  if (text == "null" || text == "true" || text == "false") return std::string(text);
  char first = text.front();
  // The first character is a cheap filter before the full parse. The text 12 stays a number, while
  // 12abc passes the filter, fails the parse and becomes the string "12abc". Leading white space
  // fails the filter, so such text is always stored as a string.
  if ((first == '"' || first == '-' || (first >= '0' && first <= '9') || first == '[' || first == '{') &&
      IsValidJson(text))
    return std::string(text);
  return WriteJson(boost::json::string(text));
}

std::string_view Trim(std::string_view text) {
  const char* spaces = " \t\r\n";
  std::size_t start = text.find_first_not_of(spaces);
  if (start == std::string_view::npos) return {};
  // The subtraction cannot underflow, since a non-space character was found. For " [] " start is 1
  // and the last position 2, giving length 2 and "[]".
  return text.substr(start, text.find_last_not_of(spaces) - start + 1);
}

}  // namespace

std::string JsonField::ColumnType() const { return "JSON DEFAULT NULL"; }

Result<FieldValue> JsonField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  // Only strings need normalising; other raw values are already parsed JSON.
  if (raw.is_string()) return FieldValue(JsonRaw(NormalizeText(raw.get_string())));
  return FieldValue(JsonRaw::FromJson(raw));
}

validation::Check JsonField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* json = std::get_if<JsonRaw>(&raw);
  if (!json) return UnsupportedValueType();
  // The limit counts bytes, not characters, and comes before the parse so that oversized text is
  // not parsed.
  if (static_cast<int64_t>(json->bytes().size()) > MaxSize())
    return validation::FieldError{"validation_json_size_limit", "The maximum allowed JSON size is {{.maxSize}} bytes",
                                  {{"maxSize", MaxSize()}}};
  if (!json->empty() && !IsValidJson(json->bytes()))
    return validation::FieldError{"validation_invalid_json", "Must be a valid json value", {}};
  if (required) {
    // An empty JsonRaw counts as null here. Trimming lets padded forms such as " {} " be
    // recognised as blank; false and 0 are not in the list and satisfy a required field.
    std::string_view text = json->empty() ? std::string_view("null") : Trim(json->bytes());
    if (text.empty() || text == "null" || text == "\"\"" || text == "[]" || text == "{}")
      return validation::Required(std::string_view());
  }
  return std::nullopt;
}

validation::Errors JsonField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  field_helpers::CheckSizeSetting(errors, "maxSize", max_size);
  return errors;
}

void JsonField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["maxSize"] = max_size;
  out["required"] = required;
}

Result<void> JsonField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "maxSize", max_size),
                          settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
