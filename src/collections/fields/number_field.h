/*
 * Declares a field that holds a double, with optional bounds and an integer-only switch. Raw JSON
 * and database columns have separate entry points, and the setter keys allow changes relative to
 * the current value.
 */
#pragma once

#include <optional>

#include "collections/field.h"

namespace orvell::collections {

// A 64-bit floating-point number, optionally bounded or limited to integers.
class NumberField : public Field {
 public:
  static constexpr std::string_view kType = "number";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  // Takes the column value as it came from the database, without a detour through JSON.
  Result<FieldValue> PrepareColumnValue(const RecordAccess& record, DbValue column) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<NumberField>(*this); }

  // "name" sets, "name+" adds to and "name-" subtracts from the value.
  Setter FindSetter(std::string_view key) const override;

  // Both bounds are inclusive. They are optional because 0 is a usable bound and cannot stand for
  // "not set".
  std::optional<double> min;
  std::optional<double> max;
  // Restricts which values pass validation; the value itself is still held as a double.
  bool only_int = false;
  bool required = false;
};

}  // namespace orvell::collections
