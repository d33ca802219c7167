#pragma once

#include "collections/field.h"
#include "collections/fields/compiled_cache.h"
#include "security/random_by_regex.h"

namespace re2 {
class RE2;
}

namespace orvell::collections {

// Plain text, and the primary key "id" of every collection.
class TextField : public Field {
 public:
  static constexpr std::string_view kType = "text";
  // The pattern of generated record ids, which needs no extra checks.
  static constexpr std::string_view kDefaultIdPattern = "^[a-z0-9]+$";
  static constexpr int64_t kDefaultMaxLength = 5000;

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
  std::unique_ptr<Field> Clone() const override { return std::make_unique<TextField>(*this); }

  Setter FindSetter(std::string_view key) const override;
  Result<void> Intercept(const Context& context, SchemaApp& app, RecordAccess& record, std::string_view action,
                         const std::function<Result<void>()>& next) const override;

  // The checks that need no database: required, length, pattern and the
  // primary key's forbidden characters and reserved names.
  validation::Check ValidatePlainValue(std::string_view value) const;

  int64_t min = 0;
  int64_t max = 0;
  std::string pattern;
  std::string autogenerate_pattern;
  bool required = false;
  bool primary_key = false;

 private:
  // `pattern` compiled (check ok() before matching) and
  // `autogenerate_pattern` parsed, each once per text: records are validated
  // and ids drawn far more often than the options change.
  std::shared_ptr<const re2::RE2> CompiledPattern() const;
  std::shared_ptr<const Result<security::RegexGenerator>> AutogenerateGenerator() const;

  CompiledCache<re2::RE2> compiled_pattern_;
  CompiledCache<Result<security::RegexGenerator>> autogenerate_generator_;
};

}  // namespace orvell::collections
