/*
 * Converts field values to JSON, to JSON text and to plain text, and turns JSON back into field
 * values. FieldValueToJson builds a Boost.JSON value, while AppendFieldValueJson writes common
 * forms straight into a string and falls back on the former for raw JSON and geo points. The two
 * must agree form by form, or the same record would read differently depending on the route.
 * Password values come out as null in both, whereas FieldValueText returns their plain text.
 */
#include <boost/json/serialize.hpp>

#include "records/record.h"
#include "types/cast.h"
#include "types/json_parse.h"
#include "types/json_response_text.h"
#include "types/json_text.h"

namespace orvell {

// std::visit needs an overload that accepts each alternative, so a new kind of field value has to
// be handled in all three visitors of these functions.
boost::json::value FieldValueToJson(const FieldValue& value) {
  struct Visitor {
    boost::json::value operator()(std::monostate) const { return nullptr; }
    boost::json::value operator()(const std::string& text) const { return boost::json::string(text); }
    boost::json::value operator()(double number) const { return number; }
    boost::json::value operator()(bool flag) const { return flag; }
    boost::json::value operator()(const DateTime& date) const { return boost::json::string(date.String()); }
    boost::json::value operator()(const JsonRaw& raw) const {
      // Empty raw JSON is not a valid document, so it becomes null before any parsing. Bytes that
      // fail to parse are kept as a JSON string instead of being dropped.
      if (raw.empty()) return nullptr;
      auto parsed = ParseJson(raw.bytes());
      return parsed ? std::move(*parsed) : boost::json::value(boost::json::string(raw.bytes()));
    }
    boost::json::value operator()(const GeoPoint& point) const {
      return boost::json::object{{"lon", point.lon}, {"lat", point.lat}};
    }
    boost::json::value operator()(const std::vector<std::string>& list) const {
      boost::json::array array;
      array.reserve(list.size());
      for (const auto& item : list) array.emplace_back(item);
      return array;
    }
    boost::json::value operator()(const collections::PasswordValue&) const { return nullptr; }
  };
  return std::visit(Visitor{}, value);
}

// Adds to `out` without clearing it, so a caller can build a larger document piece by piece.
void AppendFieldValueJson(std::string& out, const FieldValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::monostate) const { out += "null"; }
    void operator()(const std::string& text) const { AppendJsonString(out, text); }
    void operator()(double number) const { AppendJsonNumber(out, number); }
    void operator()(bool flag) const { out += flag ? "true" : "false"; }
    void operator()(const DateTime& date) const {
      // The text form holds nothing to escape.
      out += '"';
      date.AppendString(out);
      out += '"';
    }
    void operator()(const std::vector<std::string>& list) const {
      out += '[';
      for (size_t i = 0; i < list.size(); ++i) {
        // The comma goes before each item but the first: two items give ["a","b"] and an empty
        // list gives [].
        if (i > 0) out += ',';
        AppendJsonString(out, list[i]);
      }
      out += ']';
    }
    void operator()(const collections::PasswordValue&) const { out += "null"; }
    // Rare forms take the general road.
    void operator()(const JsonRaw& raw) const { AppendJsonValue(out, FieldValueToJson(raw)); }
    void operator()(const GeoPoint& point) const { AppendJsonValue(out, FieldValueToJson(point)); }
  };
  std::visit(Visitor{out}, value);
}

// The result depends on the JSON kind alone, not on a field's type. Signed, unsigned and floating
// numbers all end up as one double alternative.
FieldValue JsonToFieldValue(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return std::monostate{};
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return ToNumber(value);
    case boost::json::kind::array: {
      std::vector<std::string> texts;
      for (const auto& item : value.get_array()) {
        // One item that is not a string turns the whole array into raw JSON: ["a","b"] becomes a
        // list of texts, ["a",1] stays JSON. An empty array becomes an empty list.
        if (!item.is_string()) return JsonRaw(WriteJson(value, JsonKeyOrder::kAsIs));
        texts.emplace_back(item.get_string());
      }
      return texts;
    }
    case boost::json::kind::object:
      return JsonRaw(WriteJson(value, JsonKeyOrder::kAsIs));
  }
  return std::monostate{};
}

// Null gives an empty text, so a missing value and an empty string compare equal, as in the email
// check of RecordUpsert. Lists are written as JSON, for example ["a","b"].
std::string FieldValueText(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(double number) const { return ToText(boost::json::value(number)); }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(const DateTime& date) const { return date.String(); }
    std::string operator()(const JsonRaw& raw) const { return raw.bytes(); }
    std::string operator()(const GeoPoint& point) const { return point.String(); }
    std::string operator()(const std::vector<std::string>& list) const {
      return WriteJson(FieldValueToJson(list), JsonKeyOrder::kAsIs);
    }
    // A password that holds just a hash has no plain text and reads as whatever `plain` was left
    // at; the hash is not returned.
    std::string operator()(const collections::PasswordValue& password) const { return password.plain; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvell
