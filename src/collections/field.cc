/*
 * Supplies the behaviour that fields share: default conversions between stored columns and field
 * values, plus checking, writing and reading of the common settings. Column data is turned into
 * JSON and passed to PrepareValue, so columns and other input are interpreted in one place. On the
 * way out, DriverValue takes the record's raw value and converts it by the type it holds. The
 * setter, getter and intercept hooks add nothing by default.
 */
#include "collections/field.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>

#include <boost/json.hpp>

#include "collections/record_access.h"
#include "types/json_text.h"

namespace orvell::collections {
namespace {

namespace json = boost::json;

const char* const kReservedNames[] = {"null", "true", "false", "_rowid_", "collectionId", "collectionName", "expand"};

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsWordText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

Result<void> ReadString(const json::object& in, const char* key, std::string& out) {
  const json::value* v = in.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return Fail(std::string("json: cannot unmarshal field ") + key + " as string");
  out = std::string(v->get_string());
  return {};
}

Result<void> ReadBool(const json::object& in, const char* key, bool& out) {
  const json::value* v = in.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_bool()) return Fail(std::string("json: cannot unmarshal field ") + key + " as bool");
  out = v->get_bool();
  return {};
}

}  // namespace

validation::FieldError UnsupportedValueType() {
  return validation::FieldError{"validation_unsupported_value_type", "Invalid or unsupported value type.", {}};
}

Result<FieldValue> Field::PrepareColumnText(const RecordAccess& record, std::string_view text) const {
  return PrepareColumnValue(record, DbValue(std::string(text)));
}

// Gives PrepareValue a single input form: NULL becomes null, integers stay integers, and text and
// blob bytes both become strings. Text is not parsed here, so a column holding [1] arrives as the
// string "[1]".
Result<FieldValue> Field::PrepareColumnValue(const RecordAccess& record, DbValue column) const {
  struct Visitor {
    boost::json::value operator()(std::nullptr_t) const { return nullptr; }
    boost::json::value operator()(int64_t number) const { return number; }
    boost::json::value operator()(double number) const { return number; }
    boost::json::value operator()(const std::string& text) const { return boost::json::string(text); }
    boost::json::value operator()(const Blob& blob) const { return boost::json::string(blob.bytes); }
  };
  return PrepareValue(record, std::visit(Visitor{}, column));
}

Result<DbValue> Field::DriverValue(const RecordAccess& record) const { return DefaultDriverValue(record.GetRaw(name())); }

// By default no key has a setter or getter; callers must check for null before calling the result.
Field::Setter Field::FindSetter(std::string_view) const { return nullptr; }
Field::Getter Field::FindGetter(std::string_view) const { return nullptr; }

// The action continues through `next`, so an override that returns without calling it skips the
// rest.
Result<void> Field::Intercept(const Context&, SchemaApp&, RecordAccess&, std::string_view,
                              const std::function<Result<void>()>& next) const {
  return next();
}

// Reports at most one error per setting. The name checks form a chain in which each runs only
// while none before it has failed, so an empty name gives the required error and not a length or
// format error.
validation::Errors Field::ValidateCommonSettings(bool with_help) const {
  validation::Errors errors;
  if (auto check = validation::Required(std::string_view(id_))) errors.Set("id", *check);
  else if (auto length = validation::Length(id_, 1, 100)) errors.Set("id", *length);

  validation::Check name_check = validation::Required(std::string_view(name_));
  if (!name_check) name_check = validation::Length(name_, 1, 100);
  if (!name_check && !IsWordText(name_))
    name_check = validation::FieldError{"validation_match_invalid", "must be in a valid format", {}};
  if (!name_check &&
      std::find(std::begin(kReservedNames), std::end(kReservedNames), name_) != std::end(kReservedNames))
    name_check = validation::FieldError{"validation_not_in_invalid", "must not be in list", {}};
  // The name is lowered first so that any casing matches: "a_VIA_b" is refused too.
  if (!name_check && Lower(name_).find("_via_") != std::string::npos)
    name_check = validation::FieldError{"validation_found_via", "The value cannot contain \"_via_\".", {}};
  if (name_check) errors.Set("name", *name_check);

  if (with_help) {
    if (auto check = validation::Length(help_, 0, 300)) errors.Set("help", *check);
  }
  return errors;
}

void Field::WriteCommonSettings(json::object& out, bool with_help) const {
  out["name"] = name_;
  out["id"] = id_;
  out["system"] = system_;
  out["hidden"] = hidden_;
  out["presentable"] = presentable_;
  if (with_help) out["help"] = help_;
}

Result<void> Field::ReadCommonSettings(const json::object& in, bool with_help) {
  // The braced list runs its readers from left to right before the loop looks at a result. With
  // {"name":"a","system":"yes"}, name_ is already "a" when the error for system is returned, so a
  // failed read can leave the field partly changed.
  for (auto result : {ReadString(in, "name", name_), ReadString(in, "id", id_), ReadBool(in, "system", system_),
                      ReadBool(in, "hidden", hidden_), ReadBool(in, "presentable", presentable_)})
    if (!result) return result;
  if (with_help) return ReadString(in, "help", help_);
  return {};
}

DbValue DefaultDriverValue(const FieldValue& value) {
  struct Visitor {
    DbValue operator()(std::monostate) const { return nullptr; }
    DbValue operator()(const std::string& text) const { return text; }
    DbValue operator()(double number) const { return number; }
    // Flags are stored as the integers 1 and 0.
    DbValue operator()(bool flag) const { return static_cast<int64_t>(flag ? 1 : 0); }
    DbValue operator()(const DateTime& date) const { return date.ToDbValue(); }
    DbValue operator()(const JsonRaw& raw) const { return raw.ToDbValue(); }
    DbValue operator()(const GeoPoint& point) const { return point.ToDbValue(); }
    // Lists are stored as JSON text: the entries a and b give ["a","b"].
    DbValue operator()(const std::vector<std::string>& list) const {
      return WriteJson(json::array(list.begin(), list.end()));
    }
    // Only the hash goes to the column.
    DbValue operator()(const PasswordValue& password) const { return password.hash; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvell::collections
