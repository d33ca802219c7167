/*
 * Turns the input of a record field into a list of file names, checks it and gives its column
 * form. Raw input enters through PrepareValue or a setter, both of which leave the names in the
 * record's raw value; DriverValue later reads that value for the database. The uploads themselves
 * sit in the record's file scratch and are tied to the value by name alone. An upload therefore
 * has to be in the scratch's pending list before ValidateValue runs, or its name is refused unless
 * the record already stores it. File contents are read here only to detect a type.
 */
#include "collections/fields/file_field.h"

#include <algorithm>
#include <cstdio>

#include <boost/json.hpp>

#include "collections/collection.h"
#include "collections/fields/file_value.h"
#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "collections/schema_app.h"
#include "filesystem/file_name.h"
#include "filesystem/mime_types.h"
#include "validation/rules.h"

namespace orvell::collections {
namespace {

using validation::FieldError;

// Listed names are cut to this many bytes in the invalid-files error.
constexpr std::size_t kMaxListedNameBytes = 250;
constexpr std::size_t kMaxMessageNameBytes = 300;

// Serializing as JSON adds the quotes and escapes quotes, backslashes and control characters in a
// name the client chose.
std::string QuoteName(std::string_view name) {
  boost::json::string quoted(name);
  return boost::json::serialize(boost::json::value(quoted));
}

// The first check an upload fails: its storage name, its size, its type.
std::optional<FieldError> CheckUpload(const filesystem::File& file, int64_t max_size,
                                      const std::vector<std::string>& mime_types) {
  if (auto length = validation::Length(file.name, 1, 150)) return *length;
  // The name needs two characters or more, no slash or backslash, and no leading dot: "a.png"
  // passes, while ".env", "a/b" and "a" fail.
  if (auto format = validation::Match(file.name, R"(^[^\./\\][^/\\]+$)")) return *format;
  // A file of exactly max_size bytes still passes.
  if (file.size > max_size) {
    std::string shown(filesystem::Utf8Head(file.original_name, kMaxMessageNameBytes));
    if (shown.size() < file.original_name.size()) shown += "...";
    return FieldError{"validation_file_size_limit",
                      "Failed to upload {{.file}} - the maximum allowed file size is {{.maxSize}} bytes.",
                      {{"file", shown}, {"maxSize", max_size}}};
  }
  // An empty list allows every type, and the file is then not opened at all.
  if (mime_types.empty()) return std::nullopt;
  std::string head;
  Result<std::string> detected = Fail("the file has no reader");
  if (file.reader) {
    if (auto stream = file.reader->Open()) {
      head.resize(filesystem::kDetectLength);
      std::size_t filled = 0;
      // A single Read may return fewer bytes than asked for, so reading goes on until the buffer
      // is full or nothing more comes.
      while (filled < head.size()) {
        auto count = (*stream)->Read(head.data() + filled, head.size() - filled);
        if (!count || *count == 0) break;
        filled += *count;
      }
      // Without this cut, a file shorter than the buffer would be judged with the zero padding
      // behind its content.
      head.resize(filled);
      detected = filesystem::DetectMimeType(head);
    } else {
      detected = Fail(stream.error());
    }
  }
  std::string original(filesystem::Utf8Head(file.original_name, kMaxMessageNameBytes));
  // A missing reader, a failed open and a failed detection all end in this one message; the
  // underlying error is not passed on.
  if (!detected) {
    return FieldError{"validation_invalid_mime_type",
                      "Failed to upload " + QuoteName(original) + " due to unsupported file type.", {}};
  }
  if (!filesystem::MimeTypeAllowed(*detected, mime_types)) {
    std::string list;
    for (const auto& type : mime_types) list += (list.empty() ? "" : ", ") + type;
    return FieldError{"validation_invalid_mime_type", QuoteName(file.name) + " mime type must be one of: " + list + ".",
                      {}};
  }
  return std::nullopt;
}

}  // namespace

// The pattern admits zeros, so the second check refuses a size with both sides zero. One zero side
// is fine: "100x0" passes, "0x0t" does not.
validation::Check CheckThumbSize(std::string_view size) {
  if (auto format = validation::Match(size, R"(^(\d+)x(\d+)(t|b|f)?$)")) return format;
  return validation::NotIn(size, {"0x0", "0x0t", "0x0b", "0x0f"});
}

// The default has to be the empty value of the current mode, so switching between single and
// multiple changes the column definition too.
std::string FileField::ColumnType() const {
  return IsMultiple() ? "JSON DEFAULT '[]' NOT NULL" : "TEXT DEFAULT '' NOT NULL";
}

Result<FieldValue> FileField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return file_value::ToValue(file_value::FromRaw(raw), IsMultiple());
}

Result<DbValue> FileField::DriverValue(const RecordAccess& record) const {
  return file_value::ToDbValue(record.GetRaw(name()), IsMultiple());
}

// Looks the row up by the last saved id, since the id in memory may have changed. A record never
// saved, a failed query or a missing row falls back to the original value.
std::vector<std::string> FileField::StoredNames(const Context& context, SchemaApp& app,
                                                const RecordAccess& record) const {
  std::string pk = record.LastSavedPK();
  if (!pk.empty()) {
    auto stored = app.DB()
                      .Select({"[[" + name() + "]]"})
                      .From(record.GetCollection().name)
                      .AndWhere("[[id]] = {:id}", {{"id", pk}})
                      .Limit(1)
                      .WithContext(context)
                      .Column();
    if (stored && !stored->empty()) return file_value::Names(file_value::FromValue(FieldValue(stored->front())));
  }
  return file_value::Names(file_value::FromValue(record.GetOriginalRaw(name())));
}

// Checks run from cheap to costly: value type, emptiness, known names, count, and last the
// uploads, whose contents may have to be read.
validation::Check FileField::ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  if (!std::holds_alternative<std::string>(raw) && !std::holds_alternative<std::vector<std::string>>(raw) &&
      !std::holds_alternative<std::monostate>(raw))
    return UnsupportedValueType();
  file_value::FileEntries entries = file_value::FromValue(raw);
  if (entries.empty()) return required ? validation::RequiredList(0) : std::nullopt;

  // Plain names must be files the record already has: new files can only
  // enter the value as uploads.
  std::vector<std::string> stored = StoredNames(context, app, record);
  // new_files points into this local copy, so it must not be resized or destroyed before the last
  // loop.
  std::vector<filesystem::File> uploads = record.GetFileScratch(name()).pending;
  std::vector<const filesystem::File*> new_files;
  boost::json::array invalid;
  for (const auto& entry : entries) {
    // Pending uploads are searched before stored names, so a name found in both is checked as a
    // new file.
    auto upload = std::find_if(uploads.begin(), uploads.end(),
                               [&](const filesystem::File& file) { return file.name == entry.name; });
    if (upload != uploads.end()) {
      new_files.push_back(&*upload);
    } else if (std::find(stored.begin(), stored.end(), entry.name) == stored.end()) {
      invalid.emplace_back(filesystem::Utf8Head(entry.name, kMaxListedNameBytes));
    }
  }
  if (!invalid.empty())
    return FieldError{"validation_invalid_file", "Invalid new files: {{.invalidFiles}}.",
                      {{"invalidFiles", std::move(invalid)}}};

  // Kept and new files count together: with a limit of 3, two stored names plus two uploads make 4
  // and fail.
  if (static_cast<int64_t>(entries.size()) > EffectiveMaxSelect())
    return FieldError{"validation_too_many_files", "The maximum allowed files is {{.maxSelect}}",
                      {{"maxSelect", EffectiveMaxSelect()}}};
  // Only new files are checked, so tightening the size or type settings does not invalidate files
  // already stored.
  for (const auto* file : new_files) {
    if (auto failed = CheckUpload(*file, EffectiveMaxSize(), mime_types)) return *failed;
  }
  return std::nullopt;
}

validation::Errors FileField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  field_helpers::CheckSizeSetting(errors, "maxSelect", max_select);
  field_helpers::CheckSizeSetting(errors, "maxSize", max_size);
  validation::Errors thumb_errors;
  // Errors are keyed by position: for "100x100", "0x0" only key "1" is set.
  for (std::size_t i = 0; i < thumbs.size(); ++i) {
    if (auto check = CheckThumbSize(thumbs[i])) thumb_errors.Set(std::to_string(i), *check);
  }
  if (!thumb_errors.empty()) errors.Set("thumbs", std::move(thumb_errors));
  return errors;
}

void FileField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["maxSelect"] = max_select;
  out["maxSize"] = max_size;
  out["mimeTypes"] = boost::json::array(mime_types.begin(), mime_types.end());
  out["thumbs"] = boost::json::array(thumbs.begin(), thumbs.end());
  out["protected"] = is_protected;
  out["required"] = required;
}

// The reads are arguments, so all of them have run before All picks a failure. After an error some
// settings may already hold their new values.
Result<void> FileField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "maxSelect", max_select),
                          settings_io::Read(in, "maxSize", max_size), settings_io::Read(in, "mimeTypes", mime_types),
                          settings_io::Read(in, "thumbs", thumbs), settings_io::Read(in, "protected", is_protected),
                          settings_io::Read(in, "required", required));
}

Field::Setter FileField::FindSetter(std::string_view key) const {
  auto modifier = file_value::ParseModifier(key, name());
  if (!modifier) return nullptr;
  // The name and mode are captured by value, so the setter does not depend on this field object
  // staying alive.
  return [modifier = *modifier, field = name(), multiple = IsMultiple()](RecordAccess& record,
                                                                         const boost::json::value& raw) {
    // A single field keeps the last entry of the result. Holding a.png and given b.png, appending
    // yields b.png, while prepending leaves a.png.
    file_value::FileEntries result =
        file_value::Apply(modifier, file_value::FromValue(record.GetRaw(field)), file_value::FromRaw(raw));
    record.SetRaw(field, file_value::ToValue(result, multiple));
  };
}

Field::Getter FileField::FindGetter(std::string_view key) const {
  bool unsaved = key == name() + ":unsaved";
  bool uploaded = key == name() + ":uploaded";
  if (!unsaved && !uploaded) return nullptr;
  // The names in the value that belong to uploads not stored yet.
  return [uploaded, field = name()](const RecordAccess& record) {
    if (uploaded) std::puts("[file field getter] please replace :uploaded with :unsaved");
    std::vector<std::string> names;
    auto pending = record.GetFileScratch(field).pending;
    // Walking the value rather than the pending list keeps the value's order and leaves out
    // uploads whose names were since removed from it.
    for (const auto& entry : file_value::FromValue(record.GetRaw(field))) {
      if (std::any_of(pending.begin(), pending.end(), [&](const auto& file) { return file.name == entry.name; }))
        names.push_back(entry.name);
    }
    // The result is a list even for a single-file field.
    return FieldValue(std::move(names));
  };
}

// Uses the effective limits, so unset options still give a bound: maxSize 0 and maxSelect 3 give 3
// * 5242880 = 15728640 bytes.
std::optional<int64_t> FileField::CalculateMaxBodySize() const { return EffectiveMaxSize() * EffectiveMaxSelect(); }

}  // namespace orvell::collections
