/*
 * Declares the select field: the allowed texts, how many may be chosen and the overrides that
 * convert, check and store the choice.
 */
#pragma once

#include <vector>

#include "collections/field.h"

namespace orvell::collections {

// One (or, with maxSelect above 1, several) of a fixed set of texts.
class SelectField : public Field {
 public:
  static constexpr std::string_view kType = "select";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<SelectField>(*this); }

  Result<DbValue> DriverValue(const RecordAccess& record) const override;
  // Follows max_select and not the number of options, so a field with many options still stores a
  // plain text while max_select is 0 or 1.
  bool IsMultiple() const override { return max_select > 1; }
  // "name" sets, "+name" prepends, "name+" appends, "name-" removes.
  Setter FindSetter(std::string_view key) const override;

  // Must not be empty to pass ValidateSettings. Stored records aren't touched here when an option
  // is removed; their old value fails the next ValidateValue.
  std::vector<std::string> values;
  int64_t max_select = 0;
  bool required = false;
};

}  // namespace orvell::collections
