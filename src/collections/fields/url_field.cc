/*
 * Stores a URL as text and checks it against host limits. PrepareValue turns raw input into text
 * without judging it; ValidateValue later reads that value back from the record and passes the
 * host cut out by UrlHost to the two domain lists. WriteSettings and ReadSettings share their JSON
 * keys, so a key changed in one must change in the other.
 */
#include "collections/fields/url_field.h"

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/fields/value_helpers.h"
#include "collections/record_access.h"
#include "types/cast.h"

namespace orvell::collections {

using validation::FieldError;

std::string UrlHost(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

std::string UrlField::ColumnType() const { return "TEXT DEFAULT '' NOT NULL"; }

Result<FieldValue> UrlField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(ToText(raw));
}

validation::Check UrlField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* text = std::get_if<std::string>(&raw);
  if (!text) return UnsupportedValueType();
  // Empty text is settled here, so an optional field may stay blank without meeting the format and
  // domain checks.
  if (text->empty()) return required ? validation::Required(std::string_view()) : std::nullopt;
  if (!validation::LooksLikeAbsoluteUrl(*text)) return FieldError{"validation_invalid_url", "Must be a valid url", {}};
  if (!field_helpers::DomainAllowed(UrlHost(*text), except_domains, only_domains))
    return FieldError{"validation_url_domain_not_allowed", "Url domain is not allowed", {}};
  return std::nullopt;
}

validation::Errors UrlField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  field_helpers::CheckDomainLists(errors, except_domains, only_domains);
  return errors;
}

void UrlField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["exceptDomains"] = boost::json::array(except_domains.begin(), except_domains.end());
  out["onlyDomains"] = boost::json::array(only_domains.begin(), only_domains.end());
  out["required"] = required;
}

Result<void> UrlField::ReadSettings(const boost::json::object& in) {
  // Each read runs before All is entered, in an order C++ leaves open, so none may rely on
  // another's result.
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "exceptDomains", except_domains),
                          settings_io::Read(in, "onlyDomains", only_domains),
                          settings_io::Read(in, "required", required));
}

}  // namespace orvell::collections
