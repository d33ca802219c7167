/*
 * Implements the text field, which also serves as the primary key. A value passes through
 * ValidateValue for the checks that need the record or the database, then through
 * ValidatePlainValue for the rest. ValidateSettings uses that second step too, to try out values
 * drawn from the autogenerate pattern. Intercept fills an empty value of a new record before the
 * following step runs. The compiled pattern and the parsed generator come from caches keyed by the
 * pattern text.
 */
#include "collections/fields/text_field.h"

#include <algorithm>
#include <cctype>

#include <boost/json.hpp>
#include <re2/re2.h>

#include "collections/collection.h"
#include "collections/fields/settings_io.h"
#include "collections/record_access.h"
#include "collections/schema_app.h"
#include "dbutils/validators.h"
#include "security/random_by_regex.h"
#include "types/cast.h"

namespace orvell::collections {
namespace {

using validation::FieldError;

constexpr std::string_view kForbiddenPkCharacters = std::string_view("./\\|\"'`<>:?*%$\0\t\n\r ", 21);
const char* const kReservedPkNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 can be as plain char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A value of another type counts as empty, so Intercept replaces it on a new record that has an
// autogenerate pattern.
std::string TextOf(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return "";
}

// A text drawn from a parsed autogenerate pattern, or why it was not parsed.
Result<std::string> Draw(const Result<security::RegexGenerator>& generator) {
  if (!generator) return Fail(generator.error());
  return generator->Generate();
}

}  // namespace

std::string TextField::ColumnType() const {
  // The database can make an id by itself: "r" followed by 7 random bytes in lower-case hex gives
  // 15 characters, which also match kDefaultIdPattern.
  if (primary_key) return "TEXT PRIMARY KEY DEFAULT ('r'||lower(hex(randomblob(7)))) NOT NULL";
  return "TEXT DEFAULT '' NOT NULL";
}

Result<FieldValue> TextField::PrepareColumnValue(const RecordAccess&, DbValue column) const {
  // Moves the text out of the column value, which was passed by value, to save a copy.
  if (auto* text = std::get_if<std::string>(&column)) return FieldValue(std::move(*text));
  return FieldValue(ToText(column));
}

Result<FieldValue> TextField::PrepareColumnText(const RecordAccess&, std::string_view text) const {
  return FieldValue(std::string(text));
}

Result<FieldValue> TextField::PrepareValue(const RecordAccess&, const boost::json::value& raw) const {
  return FieldValue(ToText(raw));
}

validation::Check TextField::ValidatePlainValue(std::string_view value) const {
  // A primary key must not be empty even if its `required` option is off.
  if (required || primary_key) {
    if (auto check = validation::Required(value)) return check;
  }
  // An optional empty text skips the minimum length and the pattern too.
  if (value.empty()) return std::nullopt;
  // Lengths are counted in code points and not bytes, so text outside ASCII isn't penalised.
  int64_t length = static_cast<int64_t>(validation::CountCodePoints(value));
  if (min > 0 && length < min)
    return FieldError{"validation_min_text_constraint", "Must be at least {{.min}} character(s).", {{"min", min}}};
  // An unset maximum means kDefaultMaxLength, 5000, and not unlimited.
  int64_t maximum = max == 0 ? kDefaultMaxLength : max;
  if (maximum > 0 && length > maximum)
    return FieldError{"validation_max_text_constraint", "Must be no more than {{.max}} character(s).",
                      {{"max", maximum}}};
  if (!pattern.empty()) {
    auto re = CompiledPattern();
    // The match may be anywhere in the value, so a pattern must carry its own anchors: "[a-z]+"
    // accepts "1a2", "^[a-z]+$" doesn't. A pattern that didn't compile refuses the value.
    if (!re->ok() || !RE2::PartialMatch(value, *re))
      return FieldError{"validation_invalid_format", "Invalid value format.", {}};
  }
  // The default id pattern admits only lower-case letters and digits, so keys under it skip this
  // whole block.
  if (primary_key && pattern != kDefaultIdPattern) {
    for (char c : value) {
      if (kForbiddenPkCharacters.find(c) != std::string_view::npos)
        return FieldError{"validation_forbidden_pk_character", "'{{.ch}}' is not a valid primary key character.",
                          {{"ch", std::string(1, c)}}};
    }
    // The longest reserved name has 4 characters, so longer keys skip the comparison. The whole
    // key must match in any letter case: "con" is refused, "con1" is not.
    if (validation::CountCodePoints(value) <= 4) {
      std::string upper = Upper(value);
      for (const char* reserved : kReservedPkNames) {
        if (upper == reserved)
          return FieldError{"validation_reserved_pk", "The primary key '{{.reserved}}' is reserved and cannot be used.",
                            {{"reserved", std::string(value)}}};
      }
    }
  }
  return std::nullopt;
}

validation::Check TextField::ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const {
  FieldValue raw = record.GetRaw(name());
  const auto* text = std::get_if<std::string>(&raw);
  if (!text) return UnsupportedValueType();
  if (primary_key) {
    // A non-empty last saved key means the record is already stored. The key must then stay
    // exactly the same, and no lookup is needed.
    std::string last = record.LastSavedPK();
    if (!last.empty()) {
      if (*text != last)
        return FieldError{"validation_pk_change", "The record primary key cannot be changed.", {}};
    } else if (pattern != kDefaultIdPattern && !text->empty()) {
      // Looks for a key that differs at most in letter case, so "Abc" is refused if "abc" exists.
      // The primary key constraint alone would let both in under SQLite's default comparison. With
      // the default id pattern this lookup is skipped and exact duplicates are left to the
      // constraint.
      auto found = app.DB()
                       .Select({"1"})
                       .From(record.GetCollection().name)
                       .AndWhere("[[id]] = {:id} COLLATE NOCASE", {{"id", *text}})
                       .Limit(1)
                       .WithContext(context)
                       .Column();
      // Any answer other than "no such row" (a match or a failure) refuses the key.
      if (!found || !found->empty())
        return FieldError{"validation_pk_invalid", "The record primary key is invalid or already exists.", {}};
    }
  }
  return ValidatePlainValue(*text);
}

validation::Errors TextField::ValidateSettings(const Context&, SchemaApp&, const Collection& collection) const {
  validation::Errors errors = ValidateCommonSettings();
  if (primary_key && name() != "id")
    errors.Set("name", FieldError{"validation_in_invalid", "The primary key must be named \"id\".", {}});
  if (primary_key) {
    int keys = 0;
    // Counts across the whole collection, because one field can't tell by itself that another is
    // also marked as primary key.
    for (const auto& field : collection.fields) {
      const auto* text = dynamic_cast<const TextField*>(field.get());
      if (text && text->primary_key) ++keys;
    }
    if (keys > 1)
      errors.Set("primaryKey", FieldError{"validation_unsupported_composite_pk",
                                          "Composite PKs are not supported and the collection must have only 1 PK.",
                                          {}});
  }
  if (auto check = validation::Min(static_cast<double>(min), 0)) errors.Set("min", *check);
  else if (auto too_big = validation::Max(static_cast<double>(min), settings_io::kMaxSafeInteger))
    errors.Set("min", *too_big);
  // 0 selects the default maximum, so it isn't compared with `min`.
  if (max != 0) {
    if (auto check = validation::Min(static_cast<double>(max), static_cast<double>(min))) errors.Set("max", *check);
    else if (auto too_big = validation::Max(static_cast<double>(max), settings_io::kMaxSafeInteger))
      errors.Set("max", *too_big);
  }
  if (primary_key && pattern.empty()) errors.Set("pattern", *validation::Required(std::string_view()));
  else if (auto check = dbutils::IsRegex(pattern)) errors.Set("pattern", *check);
  if (primary_key && hidden()) errors.Set("hidden", FieldError{"validation_empty", "must be blank", {}});
  if (primary_key && !required) errors.Set("required", *validation::Required(false));
  if (auto check = dbutils::IsRegex(autogenerate_pattern)) {
    errors.Set("autogeneratePattern", *check);
  } else if (!autogenerate_pattern.empty()) {
    auto generator = AutogenerateGenerator();
    // Ten draws can't prove that the pattern fits, but they catch a clear conflict: "[a-z]{3}"
    // with min 5 fails on the first draw. The plain checks are used since there is no record to
    // look up. The first failure ends the loop.
    for (int sample = 0; sample < 10; ++sample) {
      auto generated = Draw(*generator);
      if (!generated) {
        errors.Set("autogeneratePattern",
                   FieldError{"validation_invalid_autogenerate_pattern", generated.error().message(), {}});
        break;
      }
      if (ValidatePlainValue(*generated)) {
        errors.Set("autogeneratePattern",
                   FieldError{"validation_invalid_autogenerate_pattern_value",
                              "The provided autogenerate pattern could produce invalid field values, ex.: " +
                                  boost::json::serialize(boost::json::string(*generated)),
                              {}});
        break;
      }
    }
  }
  return errors;
}

void TextField::WriteSettings(boost::json::object& out) const {
  WriteCommonSettings(out);
  out["min"] = min;
  out["max"] = max;
  out["pattern"] = pattern;
  out["autogeneratePattern"] = autogenerate_pattern;
  out["required"] = required;
  out["primaryKey"] = primary_key;
}

Result<void> TextField::ReadSettings(const boost::json::object& in) {
  return settings_io::All(ReadCommonSettings(in), settings_io::Read(in, "min", min), settings_io::Read(in, "max", max),
                          settings_io::Read(in, "pattern", pattern),
                          settings_io::Read(in, "autogeneratePattern", autogenerate_pattern),
                          settings_io::Read(in, "required", required),
                          settings_io::Read(in, "primaryKey", primary_key));
}

std::shared_ptr<const RE2> TextField::CompiledPattern() const {
  // Quiet stops RE2 from logging a bad pattern; callers find out through ok().
  return compiled_pattern_.Get(pattern, [](const std::string& text) { return RE2(text, RE2::Quiet); });
}

std::shared_ptr<const Result<security::RegexGenerator>> TextField::AutogenerateGenerator() const {
  // The cached object is the whole Result, so a parse error is kept as well and reaches the caller
  // through Draw.
  return autogenerate_generator_.Get(autogenerate_pattern,
                                     [](const std::string& text) { return security::RegexGenerator::Parse(text); });
}

Field::Setter TextField::FindSetter(std::string_view key) const {
  if (key == name()) {
    // The setter captures a copy of the name rather than the field, so it stays valid if the field
    // is destroyed first.
    return [field = name()](RecordAccess& record, const boost::json::value& raw) {
      record.SetRaw(field, ToText(raw));
    };
  }
  if (key == name() + ":autogenerate") {
    std::shared_ptr<const Result<security::RegexGenerator>> generator;
    // Stays null without an autogenerate pattern, and the setter then just stores the given text.
    if (!autogenerate_pattern.empty()) generator = AutogenerateGenerator();
    return [field = name(), generator](RecordAccess& record, const boost::json::value& raw) {
      std::string value = ToText(raw);
      if (generator) {
        // The given text becomes a prefix: "post_" and a drawn "x7k" give "post_x7k". If the draw
        // fails, the prefix is stored alone.
        if (auto suffix = Draw(*generator)) value += *suffix;
      }
      record.SetRaw(field, std::move(value));
    };
  }
  return nullptr;
}

Result<void> TextField::Intercept(const Context&, SchemaApp&, RecordAccess& record, std::string_view action,
                                  const std::function<Result<void>()>& next) const {
  // Runs for both actions because either can come first. Once a value is set it is no longer
  // empty, so a later "create" keeps what "validate" generated. Stored records are left alone even
  // when their value is empty.
  if ((action == "validate" || action == "create") && !autogenerate_pattern.empty() && record.IsNew() &&
      TextOf(record.GetRaw(name())).empty()) {
    auto generator = AutogenerateGenerator();
    auto generated = Draw(*generator);
    // A failed draw returns before next(), so the action doesn't go on with an empty value.
    if (!generated)
      return Fail(generated.error().Wrap("failed to autogenerate " + boost::json::serialize(boost::json::string(name())) +
                                         " value"));
    record.SetRaw(name(), std::move(*generated));
  }
  // Called after the value is filled in, so that the following steps see the generated text.
  return next();
}

}  // namespace orvell::collections
