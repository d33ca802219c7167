#pragma once

#include "collections/field.h"
#include "collections/fields/compiled_cache.h"

namespace re2 {
class RE2;
}

namespace orvell::collections {

// A bcrypt-hashed password. The plain text lives only between being set and
// the record being stored.
class PasswordField : public Field {
 public:
  static constexpr std::string_view kType = "password";
  static constexpr int64_t kDefaultCost = 10;
  // bcrypt reads at most 72 bytes; longer passwords are refused.
  static constexpr int64_t kMaxLength = 71;

  std::string_view Type() const override { return kType; }
  std::string ColumnType() const override;
  Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const override;
  validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const override;
  validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                      const Collection& collection) const override;
  void WriteSettings(boost::json::object& out) const override;
  Result<void> ReadSettings(const boost::json::object& in) override;
  std::unique_ptr<Field> Clone() const override { return std::make_unique<PasswordField>(*this); }

  Result<DbValue> DriverValue(const RecordAccess& record) const override;
  // "name" hashes and sets a new password; no other keys.
  Setter FindSetter(std::string_view key) const override;
  // "name" gives the plain text set in this process, "name:hash" the hash.
  Getter FindGetter(std::string_view key) const override;
  // Clears the plain text once the record has been stored.
  Result<void> Intercept(const Context& context, SchemaApp& app, RecordAccess& record, std::string_view action,
                         const std::function<Result<void>()>& next) const override;

  // The field's value of a record: a password value as is, a text starting
  // with "$2" as a hash, anything else empty.
  static PasswordValue ValueOf(const FieldValue& value);

  std::string pattern;
  int64_t min = 0;
  int64_t max = 0;
  int64_t cost = 0;
  bool required = false;

 private:
  // `pattern` compiled once per text (check ok() before matching).
  std::shared_ptr<const re2::RE2> CompiledPattern() const;

  CompiledCache<re2::RE2> compiled_pattern_;
};

// Whether `candidate` is the password of `value` (false without a hash or
// after a failed hashing).
bool PasswordMatches(const PasswordValue& value, std::string_view candidate);

}  // namespace orvell::collections
