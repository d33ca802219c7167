#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "base/error.h"
#include "collections/field_value.h"
#include "tools/context.h"
#include "types/db_value.h"
#include "validation/errors.h"
#include "validation/rules.h"

namespace orvell::collections {

class Collection;
class RecordAccess;
class SchemaApp;

// One column of a record table: its settings, SQL column, value conversion
// and validation. Each type lives in its own file and registers itself in the
// field registry. Optional capabilities have do-nothing defaults.
class Field {
 public:
  virtual ~Field() = default;

  // Settings every type shares.
  const std::string& id() const { return id_; }
  void set_id(std::string id) { id_ = std::move(id); }
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  bool system() const { return system_; }
  void set_system(bool system) { system_ = system; }
  bool hidden() const { return hidden_; }
  void set_hidden(bool hidden) { hidden_ = hidden; }
  bool presentable() const { return presentable_; }
  void set_presentable(bool presentable) { presentable_ = presentable; }
  const std::string& help() const { return help_; }
  void set_help(std::string help) { help_ = std::move(help); }

  virtual std::string_view Type() const = 0;
  // The SQL column definition after the column name.
  virtual std::string ColumnType() const = 0;
  // Normalises a raw input (or a column value read as JSON) into the field's
  // in-memory value; also gives a new record its default value.
  virtual Result<FieldValue> PrepareValue(const RecordAccess& record, const boost::json::value& raw) const = 0;
  // PrepareValue of a non-NULL column value as read from the database; types
  // with a direct conversion skip the detour through JSON.
  virtual Result<FieldValue> PrepareColumnValue(const RecordAccess& record, DbValue column) const;
  // PrepareColumnValue of a TEXT column, read in place: types that keep only
  // what they parse from the text need no copy of it.
  virtual Result<FieldValue> PrepareColumnText(const RecordAccess& record, std::string_view text) const;
  // Checks the record's value of this field.
  virtual validation::Check ValidateValue(const Context& context, SchemaApp& app, const RecordAccess& record) const = 0;
  // Checks the field's own settings within `collection`; errors keyed by setting.
  virtual validation::Errors ValidateSettings(const Context& context, SchemaApp& app,
                                              const Collection& collection) const = 0;

  // The type-specific settings as JSON members, and reading them back.
  virtual void WriteSettings(boost::json::object& out) const = 0;
  virtual Result<void> ReadSettings(const boost::json::object& in) = 0;
  virtual std::unique_ptr<Field> Clone() const = 0;

  // Optional capabilities.
  // The value written to the column; by default the in-memory value's own form.
  virtual Result<DbValue> DriverValue(const RecordAccess& record) const;
  virtual bool IsMultiple() const { return false; }
  using Setter = std::function<void(RecordAccess& record, const boost::json::value& raw)>;
  using Getter = std::function<FieldValue(const RecordAccess& record)>;
  // Setters and getters for keys such as "name+", "+name", "name:hash".
  virtual Setter FindSetter(std::string_view key) const;
  virtual Getter FindGetter(std::string_view key) const;
  // Wraps a record action ("validate", "create", "createExecute", ...).
  virtual Result<void> Intercept(const Context& context, SchemaApp& app, RecordAccess& record,
                                 std::string_view action, const std::function<Result<void>()>& next) const;
  // The largest request body the value can take, when the type limits it.
  virtual std::optional<int64_t> CalculateMaxBodySize() const { return std::nullopt; }

 protected:
  // The checks every type's ValidateSettings starts with.
  validation::Errors ValidateCommonSettings(bool with_help = true) const;
  // The common members (name, id, system, hidden, presentable, help).
  void WriteCommonSettings(boost::json::object& out, bool with_help = true) const;
  Result<void> ReadCommonSettings(const boost::json::object& in, bool with_help = true);

 private:
  std::string id_;
  std::string name_;
  bool system_ = false;
  bool hidden_ = false;
  bool presentable_ = false;
  std::string help_;
};

// The in-memory value's database form: texts and numbers as they are, bools
// as 0/1, dates as their text, raw JSON as text (NULL when empty), geo points
// and lists as JSON text, passwords as their hash.
DbValue DefaultDriverValue(const FieldValue& value);

// Standard value errors of the field types.
validation::FieldError UnsupportedValueType();

}  // namespace orvell::collections
