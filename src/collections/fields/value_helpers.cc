/*
 * Converts field values between raw JSON, their in-memory form and database values, and checks
 * size and domain settings. List values go through UniqueStrings both when set and when written to
 * a column, so either path works on the same normalised list; the `multiple` flag then decides
 * between the whole list and its last entry. No state is kept here: results are returned, or put
 * into the record or the errors passed in.
 */
#include "collections/fields/value_helpers.h"

#include <algorithm>

#include <boost/json.hpp>

#include "collections/fields/settings_io.h"
#include "collections/record_access.h"
#include "tools/list.h"
#include "types/json_text.h"
#include "validation/rules.h"

namespace orvell::collections::field_helpers {

std::string TextOf(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return "";
}

DateTime DateOf(const FieldValue& value) {
  if (const auto* date = std::get_if<DateTime>(&value)) return *date;
  if (const auto* text = std::get_if<std::string>(&value)) return DateTime::Scan(DbValue(*text));
  return DateTime();
}

std::vector<std::string> UniqueStrings(const boost::json::value& raw) { return ToUniqueStringSlice(raw); }

std::vector<std::string> UniqueStrings(const FieldValue& value) {
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return ToUniqueStringSlice(*list);
  // Wrapping the text as a JSON value sends it through the same rules as raw input, so a text
  // holding ["a","a"] becomes the one entry "a".
  if (const auto* text = std::get_if<std::string>(&value)) return ToUniqueStringSlice(boost::json::value(*text));
  return {};
}

FieldValue ListValue(std::vector<std::string> values, bool multiple) {
  if (multiple) return FieldValue(std::move(values));
  // The empty case must be tested first, as back() on an empty vector is undefined.
  return FieldValue(values.empty() ? std::string() : std::move(values.back()));
}

DbValue ListDbValue(const FieldValue& value, bool multiple) {
  std::vector<std::string> values = UniqueStrings(value);
  if (multiple) return WriteJson(boost::json::array(values.begin(), values.end()));
  return values.empty() ? std::string() : values.back();
}

// Returns a null setter when the key is none of the four forms. With current [a,b] and given
// [b,c], "+name" yields [b,c,a], "name+" yields [a,b,c] and "name-" yields [a].
Field::Setter ListSetter(std::string_view key, const std::string& name, bool multiple) {
  enum class Mode { kSet, kPrepend, kAppend, kRemove };
  Mode mode;
  if (key == name) mode = Mode::kSet;
  else if (key == "+" + name) mode = Mode::kPrepend;
  else if (key == name + "+") mode = Mode::kAppend;
  else if (key == name + "-") mode = Mode::kRemove;
  else return nullptr;
  // The captures are copies because the setter can outlive the arguments of this call.
  return [mode, name, multiple](RecordAccess& record, const boost::json::value& raw) {
    std::vector<std::string> given = UniqueStrings(raw);
    std::vector<std::string> result;
    if (mode == Mode::kSet) {
      result = std::move(given);
    } else {
      std::vector<std::string> current = UniqueStrings(record.GetRaw(name));
      if (mode == Mode::kPrepend) {
        result = given;
        result.insert(result.end(), current.begin(), current.end());
      } else if (mode == Mode::kAppend) {
        result = current;
        result.insert(result.end(), given.begin(), given.end());
      } else {
        for (auto& item : current)
          if (std::find(given.begin(), given.end(), item) == given.end()) result.push_back(std::move(item));
      }
    }
    // A single-value field keeps the last entry of the merged list: with "a" stored and "b" given,
    // "name+" leaves "b" but "+name" leaves "a".
    record.SetRaw(name, ListValue(ToUniqueStringSlice(result), multiple));
  };
}

DbValue ToDbValue(const boost::json::value& raw) {
  switch (raw.kind()) {
    case boost::json::kind::null:
      return nullptr;
    case boost::json::kind::bool_:
      return static_cast<int64_t>(raw.get_bool() ? 1 : 0);
    case boost::json::kind::int64:
      return raw.get_int64();
    case boost::json::kind::uint64:
      // A double is exact only up to 2^53, so 9223372036854775809 arrives as 9223372036854775808.
      return static_cast<double>(raw.get_uint64());
    case boost::json::kind::double_:
      return raw.get_double();
    case boost::json::kind::string:
      return std::string(raw.get_string());
    default:
      return WriteJson(raw);
  }
}

void CheckSizeSetting(validation::Errors& errors, const char* key, int64_t value, int64_t min) {
  // Zero leaves before the lower bound is looked at, so it passes even when min is 1.
  if (value == 0) return;
  if (auto check = validation::Min(static_cast<double>(value), static_cast<double>(min))) errors.Set(key, *check);
  else if (auto too_big = validation::Max(static_cast<double>(value), settings_io::kMaxSafeInteger))
    errors.Set(key, *too_big);
}

validation::Errors CheckDomains(const std::vector<std::string>& domains) {
  validation::Errors errors;
  for (std::size_t i = 0; i < domains.size(); ++i) {
    // Keys are zero-based positions: if just the second of two entries fails, the result holds
    // only "1".
    if (auto check = validation::IsDomain(domains[i])) errors.Set(std::to_string(i), *check);
  }
  return errors;
}

void CheckDomainLists(validation::Errors& errors, const std::vector<std::string>& except_domains,
                      const std::vector<std::string>& only_domains) {
  // When both lists are filled, each gets an error and their entries are not checked.
  if (!only_domains.empty() && !except_domains.empty()) {
    errors.Set("exceptDomains", *validation::Empty(true));
    errors.Set("onlyDomains", *validation::Empty(true));
    return;
  }
  errors.Set("exceptDomains", CheckDomains(except_domains));
  errors.Set("onlyDomains", CheckDomains(only_domains));
}

bool DomainAllowed(std::string_view domain, const std::vector<std::string>& except_domains,
                   const std::vector<std::string>& only_domains) {
  if (!only_domains.empty() && std::find(only_domains.begin(), only_domains.end(), domain) == only_domains.end())
    return false;
  if (!except_domains.empty() &&
      std::find(except_domains.begin(), except_domains.end(), domain) != except_domains.end())
    return false;
  return true;
}

}  // namespace orvell::collections::field_helpers
