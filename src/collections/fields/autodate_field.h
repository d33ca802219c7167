#pragma once

#include "collections/field.h"

namespace orvell::collections {

// A date the record sets itself to the current time when it is created
// and/or updated. Values written directly by code are kept as written.
class AutodateField : public Field {
 public:
  static constexpr std::string_view kType = "autodate";
  // Record key prefix under which the last value this field wrote is kept.
  static constexpr std::string_view kLastKnownKeyPrefix = "@klInternal_last_autodate_";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  Result<FieldValue> PrepareColumnValue(const RecordAccess& record, DbValue column) const override;
  Result<FieldValue> PrepareColumnText(const RecordAccess& record, std::string_view text) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<AutodateField>(*this); }

  // The plain setter does nothing: requests cannot assign these dates.
  Setter FindSetter(std::string_view key) const override;
  Result<void> Intercept(const Context& context, SchemaApp& app, RecordAccess& record, std::string_view action,
                         const std::function<Result<void>()>& next) const override;

  bool on_create = false;
  bool on_update = false;
};

}  // namespace orvell::collections
