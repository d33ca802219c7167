/*
 * Hashes a password when it is set, checks the plain text during validation and stores only the
 * hash. The setter fills a PasswordValue with the plain text and either a hash or an error;
 * ValidateValue and DriverValue both look at that error, and Intercept drops the plain text after
 * a create or update. A value loaded from the column has a hash but no plain text, so the length
 * and pattern rules do not apply to it.
 */
#include "collections/fields/password_field.h"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "collections/fields/bcrypt.h"
#include "collections/fields/settings_io.h"
#include "collections/record_access.h"
#include "dbutils/validators.h"
#include "types/cast.h"

namespace orvell::collections {

using validation::FieldError;

PasswordValue PasswordField::ValueOf(const FieldValue& value) {
  if (const auto* password = std::get_if<PasswordValue>(&value)) return *password;
  // Text that begins like a bcrypt hash is taken as one. Other text yields an empty value, so a
  // plain password placed directly in the record is never treated as a hash.
  if (const auto* text = std::get_if<std::string>(&value); text && text->size() >= 2 && text->starts_with("$2"))
    return PasswordValue{*text, "", ""};
  return PasswordValue{};
}

bool PasswordMatches(const PasswordValue& value, std::string_view candidate) {
  // Without this, a record with no password would pass an empty hash on to bcrypt. A value whose
  // hashing failed matches nothing.
  if (value.hash.empty() || !value.last_error.empty()) return false;
  return bcrypt::Matches(value.hash, candidate);
}

std::string PasswordField::ColumnType() const { return "TEXT DEFAULT '' NOT NULL"; }

Result<FieldValue> PasswordField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  // The raw text goes in as the hash, unhashed, because this path takes values that are already
  // stored. New passwords must go through the setter from FindSetter.
  return FieldValue(PasswordValue{ToText(raw), "", ""});
}

Result<DbValue> PasswordField::DriverValue(const RecordAccess& record) const {
  PasswordValue value = ValueOf(record.GetRaw(name()));
  // Failing here keeps a password that could not be hashed from being written as an empty hash.
  if (!value.last_error.empty()) return Fail(value.last_error);
  return DbValue(value.hash);
}

validation::Check PasswordField::ValidateValue(const Context&, SchemaApp&, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* value = std::get_if<PasswordValue>(&raw);
  if (!value) return UnsupportedValueType();
  if (!value->last_error.empty()) return FieldError{"validation_invalid_value", value->last_error, {}};
  if (required) {
    // Presence is judged by the hash, so a loaded record satisfies a required field although its
    // plain text is empty.
    if (auto check = validation::Required(std::string_view(value->hash))) return check;
  }
  if (value->plain.empty()) return std::nullopt;
  // Length counts code points, so "é" counts as one although it takes two bytes in UTF-8.
  int64_t length = static_cast<int64_t>(validation::CountCodePoints(value->plain));
  if (length < min)
    return FieldError{"validation_min_text_constraint", fmt::format("Must be at least {} character(s)", min),
                      {{"min", min}}};
  // A max of 0 does not mean unlimited: kMaxLength still applies.
  int64_t maximum = max <= 0 ? kMaxLength : max;
  if (length > maximum)
    return FieldError{"validation_max_text_constraint", fmt::format("Must be less than {} character(s)", maximum),
                      {{"max", maximum}}};
  if (!pattern.empty()) {
    auto re = CompiledPattern();
    // PartialMatch accepts a match anywhere in the text, so the pattern [0-9] is satisfied by
    // "abc1"; anchors are needed to cover the whole password. A pattern that does not compile
    // refuses the value.
    if (!re->ok() || !RE2::PartialMatch(value->plain, *re))
      return FieldError{"validation_invalid_format", "Invalid value format", {}};
  }
  return std::nullopt;
}

std::shared_ptr<const RE2> PasswordField::CompiledPattern() const {
  // Quiet stops RE2 from logging bad patterns, so callers must check ok(). RE2 can be neither
  // copied nor moved, so the lambda has to build it directly in its return statement.
  return compiled_pattern_.Get(pattern, [](const std::string& text) { return RE2(text, RE2::Quiet); });
}

validation::Errors PasswordField::ValidateSettings(const Context&, SchemaApp&, const Collection&) const {
  validation::Errors errors = ValidateCommonSettings();
  auto bounds = [&errors](const char* key, int64_t value, int64_t low, int64_t high) {
    // Zero means the setting is unset and takes its default or no limit, so it is exempt from the
    // lower bound.
    if (value == 0) return;
    if (auto check = validation::Min(static_cast<double>(value), static_cast<double>(low))) errors.Set(key, *check);
    else if (auto too_big = validation::Max(static_cast<double>(value), static_cast<double>(high)))
      errors.Set(key, *too_big);
  };
  bounds("min", min, 1, kMaxLength);
  // The lower limit follows min: with min 8, a max of 5 is an error on "max". If min is unset or
  // negative, the limit is 1.
  bounds("max", max, std::max<int64_t>(min, 1), kMaxLength);
  // bcrypt defines costs from 4 to 31; each step doubles the work.
  bounds("cost", cost, 4, 31);
  if (auto check = dbutils::IsRegex(pattern)) errors.Set("pattern", *check);
  return errors;
}

void PasswordField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["pattern"] = pattern;
  out["min"] = min;
  out["max"] = max;
  out["cost"] = cost;
  out["required"] = required;
}

Result<void> PasswordField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "pattern", pattern),
                          settings_io::Read(in, "min", min), settings_io::Read(in, "max", max),
                          settings_io::Read(in, "cost", cost), settings_io::Read(in, "required", required));
}

Field::Setter PasswordField::FindSetter(std::string_view key) const {
  if (key != name()) return nullptr;
  // The cost is resolved when the setter is made, so a later change of the setting does not affect
  // a setter already handed out.
  int hash_cost = static_cast<int>(cost <= 0 ? kDefaultCost : cost);
  return [field = name(), hash_cost](RecordAccess& record, const boost::json::value& raw) {
    PasswordValue value;
    value.plain = ToText(raw);
    // An empty input is not hashed and leaves an empty hash, which clears the password.
    if (!value.plain.empty()) {
      auto hashed = bcrypt::Hash(value.plain, hash_cost);
      if (hashed) value.hash = std::move(*hashed);
      else value.last_error = hashed.error().message();
    }
    record.SetRaw(field, std::move(value));
  };
}

Field::Getter PasswordField::FindGetter(std::string_view key) const {
  if (key == name())
    return [field = name()](const RecordAccess& record) { return FieldValue(ValueOf(record.GetRaw(field)).plain); };
  if (key == name() + ":hash")
    return [field = name()](const RecordAccess& record) { return FieldValue(ValueOf(record.GetRaw(field)).hash); };
  return nullptr;
}

Result<void> PasswordField::Intercept(const Context&, SchemaApp&, RecordAccess& record, std::string_view action,
                                      const std::function<Result<void>()>& next) const {
  if (action == "afterCreate" || action == "afterUpdate") {
    FieldValue raw = record.GetRaw(name());
    if (auto* value = std::get_if<PasswordValue>(&raw); value && !value->plain.empty()) {
      // The plain text is cleared before next() runs, so the steps that follow no longer see it.
      // The hash stays, so the record can still be checked against a password. `value` points into
      // `raw` and must not be used after the move.
      value->plain.clear();
      record.SetRaw(name(), std::move(raw));
    }
  }
  return next();
}

}  // namespace orvell::collections
