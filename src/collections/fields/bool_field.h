/*
 * Declares the field type that holds a single bool and has one setting of its own, required;
 * conversion and checks are in the overrides, and the optional capabilities keep Field's defaults.
 */
#pragma once

#include "collections/field.h"

namespace orvell::collections {

// A flag; a required flag must be true.
class BoolField : public Field {
 public:
  // The built-in registration uses this name as its key and Type() returns the same constant, so
  // the two cannot drift apart.
  static constexpr std::string_view kType = "bool";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  Result<FieldValue> PrepareColumnValue(const RecordAccess& record, DbValue column) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<BoolField>(*this); }

  bool required = false;
};

}  // namespace orvell::collections
