#pragma once

#include "collections/field.h"

namespace orvell::collections {

// A point in time, optionally bounded.
class DateField : public Field {
 public:
  static constexpr std::string_view kType = "date";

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
  std::unique_ptr<Field> Clone() const override { return std::make_unique<DateField>(*this); }

  DateTime min;
  DateTime max;
  bool required = false;
};

// The lenient date of a raw input: texts parsed, integers as Unix seconds,
// the zero date for anything unreadable.
DateTime DateFromRaw(const boost::json::value& raw);
// The same for a stored column value, read without a JSON detour.
DateTime DateFromColumn(DbValue column);

}  // namespace orvell::collections
