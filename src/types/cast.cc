/*
 * Converts JSON and database values to text, numbers and booleans, falling back to an empty text,
 * 0 or false. The JSON overloads switch on the value's kind and the DbValue ones visit the
 * alternative it holds. For numbers and booleans, texts and blobs from both sources end in the
 * string_view overloads, so one set of parsing rules covers them all.
 */
#include "types/cast.h"

#include <charconv>

#include <boost/json/value.hpp>

#include "types/json_text.h"

namespace orvell {

std::string ToText(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return {};
    case boost::json::kind::bool_:
      return value.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
      return std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value.get_uint64());
    case boost::json::kind::double_:
      return FormatDecimal(value.get_double());
    case boost::json::kind::string:
      return std::string(value.get_string());
    default:
      // Lists and objects have no text form of their own.
      return {};
  }
}

std::string ToText(const DbValue& value) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return {}; }
    std::string operator()(int64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const { return FormatDecimal(number); }
    std::string operator()(const std::string& text) const { return text; }
    // The bytes are passed on unchanged, with no check that they are valid text.
    std::string operator()(const Blob& blob) const { return blob.bytes; }
  };
  return std::visit(Visitor{}, value);
}

double ToNumber(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so "+5" needs it removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number: "12px" and "5 " give 0, not their numeric prefix. So does a
  // value out of range such as "1e999", through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return number;
}

double ToNumber(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::bool_:
      return value.get_bool() ? 1 : 0;
    case boost::json::kind::int64:
      // A double holds integers exactly only up to 2^53, so 9007199254740993 becomes
      // 9007199254740992; ToText keeps all the digits.
      return static_cast<double>(value.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(value.get_uint64());
    case boost::json::kind::double_:
      return value.get_double();
    case boost::json::kind::string:
      return ToNumber(std::string_view(value.get_string()));
    default:
      return 0;
  }
}

double ToNumber(const DbValue& value) {
  struct Visitor {
    double operator()(std::nullptr_t) const { return 0; }
    double operator()(int64_t number) const { return static_cast<double>(number); }
    double operator()(double number) const { return number; }
    // The explicit view settles which overload runs, as a std::string can also convert to a
    // variant that holds one.
    double operator()(const std::string& text) const { return ToNumber(std::string_view(text)); }
    double operator()(const Blob& blob) const { return ToNumber(std::string_view(blob.bytes)); }
  };
  return std::visit(Visitor{}, value);
}

bool ToBool(std::string_view text) {
  // An exact match without trimming or case folding, so "yes" and " 1" are false. The text "2" is
  // false as well, although the number 2 is true.
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

bool ToBool(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return value.get_int64() != 0;
    case boost::json::kind::uint64:
      return value.get_uint64() != 0;
    case boost::json::kind::double_:
      return value.get_double() != 0;
    case boost::json::kind::string:
      return ToBool(std::string_view(value.get_string()));
    // Null, arrays and objects land here, so even a non-empty list is false.
    default:
      return false;
  }
}

bool ToBool(const DbValue& value) {
  struct Visitor {
    bool operator()(std::nullptr_t) const { return false; }
    bool operator()(int64_t number) const { return number != 0; }
    // NaN compares unequal to 0 and therefore counts as true.
    bool operator()(double number) const { return number != 0; }
    bool operator()(const std::string& text) const { return ToBool(std::string_view(text)); }
    bool operator()(const Blob& blob) const { return ToBool(std::string_view(blob.bytes)); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvell
