/*
 * Defines a field type that keeps its settings in plain public members and leaves value
 * preparation, validation and settings input and output to overrides of the Field interface.
 */
#pragma once

#include <vector>

#include "collections/field.h"

namespace orvell::collections {

// An e-mail address, optionally limited to (or excluding) some domains.
class EmailField : public Field {
 public:
  static constexpr std::string_view kType = "email";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  // The copy constructor carries the settings into the clone, so a member added to this class is
  // cloned without a change here.
  std::unique_ptr<Field> Clone() const override { return std::make_unique<EmailField>(*this); }

  std::vector<std::string> except_domains;
  std::vector<std::string> only_domains;
  bool required = false;
};

}  // namespace orvell::collections
