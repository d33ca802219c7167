#include "types/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <boost/json/value.hpp>

#include "base/text_quote.h"

namespace orvell {
namespace {

void AppendValue(std::string& out, const boost::json::value& value, JsonKeyOrder order) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, value.get_int64()).ptr;
      out.append(buf, end);
      return;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto end = std::to_chars(buf, buf + sizeof buf, value.get_uint64()).ptr;
      out.append(buf, end);
      return;
    }
    case boost::json::kind::double_:
      AppendJsonNumber(out, value.get_double());
      return;
    case boost::json::kind::string: {
      const auto& text = value.get_string();
      AppendJsonQuoted(out, std::string_view(text.data(), text.size()));
      return;
    }
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, item, order);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const auto& object = value.get_object();
      auto append_member = [&](const boost::json::key_value_pair& member) {
        AppendJsonQuoted(out, std::string_view(member.key().data(), member.key().size()));
        out += ':';
        AppendValue(out, member.value(), order);
        out += ',';
      };
      auto by_key = [](const boost::json::key_value_pair& a, const boost::json::key_value_pair& b) {
        return a.key() < b.key();
      };
      out += '{';
      // Maps built in key order (log data, stored JSON read back) need no sort.
      if (order == JsonKeyOrder::kAsIs || std::is_sorted(object.begin(), object.end(), by_key)) {
        for (const auto& member : object) append_member(member);
      } else {
        std::vector<const boost::json::key_value_pair*> members;
        members.reserve(object.size());
        for (const auto& member : object) members.push_back(&member);
        std::sort(members.begin(), members.end(), [&](auto* a, auto* b) { return by_key(*a, *b); });
        for (const auto* member : members) append_member(*member);
      }
      // The last member's comma becomes the closing brace.
      if (object.empty()) out += '}';
      else out.back() = '}';
      return;
    }
  }
}

// Numbers with at most six decimals, the usual fractional ones (durations in
// milliseconds, amounts): when micros / 10^6 reads back as the number, its
// digits are the shortest form. Below 10^9 two such decimals lie further
// apart than a number's rounding interval is wide, so no other decimal with
// as few digits reads back as it. False when the number is not of that kind.
bool AppendMicroDecimal(std::string& out, double number) {
  double magnitude = std::fabs(number);
  if (!(magnitude >= 1e-6 && magnitude < 1e9)) return false;
  auto micros = static_cast<int64_t>(std::round(magnitude * 1e6));
  if (static_cast<double>(micros) / 1e6 != magnitude) return false;
  char buf[32];
  char* at = buf;
  if (number < 0) *at++ = '-';
  at = std::to_chars(at, buf + sizeof buf, micros / 1000000).ptr;
  int64_t fraction = micros % 1000000;
  if (fraction != 0) {
    *at++ = '.';
    char digits[6];
    for (int i = 5; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    int length = 6;
    while (digits[length - 1] == '0') --length;
    std::memcpy(at, digits, static_cast<size_t>(length));
    at += length;
  }
  out.append(buf, at);
  return true;
}

}  // namespace

void AppendJsonNumber(std::string& out, double number) {
  if (!std::isfinite(number)) {
    // JSON has no form for these; null is what a reader can still accept.
    out += "null";
    return;
  }
  char buf[64];
  double magnitude = std::fabs(number);
  // Whole numbers, the usual stored ones, print as integers: the same digits
  // as the shortest fixed form, at a fraction of its cost. Negative zero
  // keeps its sign through the general form.
  if (magnitude < 9007199254740992.0 && number == std::trunc(number) && !(number == 0 && std::signbit(number))) {
    auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(number)).ptr;
    out.append(buf, end);
    return;
  }
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto end = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific).ptr;
    std::string_view text(buf, end - buf);
    // "1e-07" -> "1e-7": the exponent carries no leading zero.
    auto e = text.find('e');
    out.append(text.substr(0, e + 2));
    auto digits = text.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  if (AppendMicroDecimal(out, number)) return;
  auto end = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed).ptr;
  out.append(buf, end);
}

std::string FormatDecimal(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

std::string WriteJson(const boost::json::value& value, JsonKeyOrder order) {
  std::string out;
  AppendValue(out, value, order);
  return out;
}

void AppendJson(std::string& out, const boost::json::value& value, JsonKeyOrder order) { AppendValue(out, value, order); }

}  // namespace orvell
