#pragma once

#include <vector>

#include "collections/field.h"

namespace orvell::collections {

// An absolute URL, optionally limited to (or excluding) some hosts.
class UrlField : public Field {
 public:
  static constexpr std::string_view kType = "url";

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<UrlField>(*this); }

  std::vector<std::string> except_domains;
  std::vector<std::string> only_domains;
  bool required = false;
};

// The host part of an absolute URL, with its port when one is given; "" when
// there is none.
std::string UrlHost(std::string_view url);

}  // namespace orvell::collections
