/*
 * Declares the relation field: its target collection, its selection limits and the overrides that
 * convert, check and store the ids. The settings are plain public members, filled by ReadSettings
 * and checked separately by ValidateSettings.
 */
#pragma once

#include "collections/field.h"

namespace orvell::collections {

// The id (or, with maxSelect above 1, the ids) of records of another collection.
class RelationField : public Field {
 public:
  static constexpr std::string_view kType = "relation";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<RelationField>(*this); }

  Result<DbValue> DriverValue(const RecordAccess& record) const override;
  // Decides the column type, the stored form and the setter behaviour together, so these must all
  // keep using this one test.
  bool IsMultiple() const override { return max_select > 1; }
  // "name" sets, "+name" prepends, "name+" appends, "name-" removes.
  Setter FindSetter(std::string_view key) const override;

  // Must be the id and not the name, and can't change once the collection is stored.
  std::string collection_id;
  bool cascade_delete = false;
  int64_t min_select = 0;
  // 0 and 1 both mean a single id; 0 is refused when min_select is above 0.
  int64_t max_select = 0;
  bool required = false;
};

}  // namespace orvell::collections
