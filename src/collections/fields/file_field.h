#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collections/field.h"

namespace orvell::collections {

// Files attached to a record. The record row holds the stored file names
// (one as text, or with maxSelect above 1 a JSON array); the bytes live in
// the file storage under the record's directory.
class FileField : public Field {
 public:
  static constexpr std::string_view kType = "file";
  // The per-file limit when maxSize is not positive (5 MiB).
  static constexpr int64_t kDefaultMaxSize = 5242880;

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<FileField>(*this); }

  Result<DbValue> DriverValue(const RecordAccess& record) const override;
  bool IsMultiple() const override { return max_select > 1; }
  // "name" replaces, "+name" prepends, "name+" appends, "name-" removes by name.
  Setter FindSetter(std::string_view key) const override;
  // "name:unsaved" gives the new uploads not stored yet; "name:uploaded" is
  // its old spelling.
  Getter FindGetter(std::string_view key) const override;
  // The largest body the value can take: the per-file limit times the count.
  std::optional<int64_t> CalculateMaxBodySize() const override;

  int64_t EffectiveMaxSize() const { return max_size > 0 ? max_size : kDefaultMaxSize; }
  int64_t EffectiveMaxSelect() const { return max_select > 1 ? max_select : 1; }

  int64_t max_size = 0;
  int64_t max_select = 0;
  std::vector<std::string> mime_types;
  std::vector<std::string> thumbs;
  bool is_protected = false;  // "protected": served only with a file token
  bool required = false;

 private:
  // The record's stored file names: read fresh by its last saved id, else
  // the value it was loaded with.
  std::vector<std::string> StoredNames(const Context& context, SchemaApp& app, const RecordAccess& record) const;
};

// Whether `size` is a thumbnail size a file field may offer: "WxH" with an
// optional mode letter t, b or f, and not all zeros.
validation::Check CheckThumbSize(std::string_view size);

}  // namespace orvell::collections
