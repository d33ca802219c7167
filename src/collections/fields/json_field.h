/*
 * Declares a field that holds JSON text under a byte limit. MaxSize() resolves the limit in one
 * place, and the body size reported to callers comes from it, so the two cannot drift apart.
 */
#pragma once

#include "collections/field.h"

namespace orvell::collections {

// Any JSON value, kept as its text.
class JsonField : public Field {
 public:
  static constexpr std::string_view kType = "json";
  // 1 << 20 is 1048576 bytes, or 1 MiB.
  static constexpr int64_t kDefaultMaxSize = 1 << 20;

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<JsonField>(*this); }

  std::optional<int64_t> CalculateMaxBodySize() const override { return MaxSize(); }
  int64_t MaxSize() const { return max_size <= 0 ? kDefaultMaxSize : max_size; }

  // Zero or a negative value selects kDefaultMaxSize; use MaxSize() for the limit in force and
  // this member only for reading or writing the setting.
  int64_t max_size = 0;
  bool required = false;
};

}  // namespace orvell::collections
