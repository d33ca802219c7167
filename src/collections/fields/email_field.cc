/*
 * Keeps an email address as text and can restrict its domain. ValidateValue goes from type to
 * emptiness to address format to domain and stops at the first failure; the two domain lists it
 * uses are checked, written and read by the settings methods.
 */
#include "collections/fields/email_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "types/cast.h"

namespace orvell::collections {

using validation::FieldError;

std::string EmailField::ColumnType() const { return "TEXT DEFAULT '' NOT NULL"; }

Result<FieldValue> EmailField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(ToText(raw));
}

validation::Check EmailField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* text = std::get_if<std::string>(&raw);
  if (!text) return UnsupportedValueType();
  if (text->empty()) return required ? validation::Required(std::string_view()) : std::nullopt;
  if (auto check = validation::IsEmail(*text)) return check;
  // The format check has to come first, because the domain is simply what follows the last '@'.
  // With that '@' at index 4 the domain starts at index 5; with none, npos + 1 wraps to 0 and the
  // whole text would be taken.
  std::string domain = text->substr(text->rfind('@') + 1);
  if (!field_helpers::DomainAllowed(domain, except_domains, only_domains))
    return FieldError{"validation_email_domain_not_allowed", "Email domain is not allowed", {}};
  return std::nullopt;
}

validation::Errors EmailField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  field_helpers::CheckDomainLists(errors, except_domains, only_domains);
  return errors;
}

void EmailField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["exceptDomains"] = boost::json::array(except_domains.begin(), except_domains.end());
  out["onlyDomains"] = boost::json::array(only_domains.begin(), only_domains.end());
  out["required"] = required;
}

Result<void> EmailField::ReadSettings(const boost::json::object& in) {
  // The readers are arguments of All, so each one runs, in no fixed order, before All sees a
  // result.
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "exceptDomains", except_domains),
                          settings_io::Read(in, "onlyDomains", only_domains),
                          settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
