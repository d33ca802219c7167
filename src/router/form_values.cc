/*
 * Turns URL-encoded text into name/value pairs and pairs into JSON members. ParseQuery cuts the
 * text at '&' and '=' and decodes each half with QueryUnescape. UnmarshalForm groups pairs by name
 * and gives each value a JSON type through InferValue, which uses FormatShortest to check that a
 * number survives the round trip. The functions keep no state between calls.
 */
#include "router/form_values.h"

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orvell::router {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shortest decimal form without exponent, as a number prints back.
std::string FormatShortest(double value) {
  // 400 bytes hold any finite double in fixed form: the largest has 309 integer digits, and the
  // tiniest need under 330 characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // An empty result differs from any non-empty input, so InferValue then keeps the text.
  if (ec != std::errc()) return {};
  std::string fixed(buffer, end);
  // to_chars(fixed) without precision gives the shortest round-trip digits.
  return fixed;
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must exist: "%4" has size 2, so at i = 0 the test 2 >= 2 fails it.
      if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
        return Fail(fmt::format("invalid URL escape {:?}", text.substr(i, std::min<size_t>(3, text.size() - i))));
      }
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

FormValues ParseQuery(std::string_view raw, std::string* error) {
  FormValues values;
  auto note = [&](std::string message) {
    if (error != nullptr && error->empty()) *error = std::move(message);
  };
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Advance before the checks below, so that each `continue` moves on to the next pair.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    // This looks at the raw text, so an escaped "%3B" passes and decodes to ';'.
    if (pair.find(';') != std::string_view::npos) {
      note("invalid semicolon separator in query");
      continue;
    }
    // The first '=' splits: "a=b=c" gives "a" and "b=c", while "a" alone gets an empty value.
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      note(key.error().message());
      continue;
    }
    std::string value;
    if (eq != std::string_view::npos) {
      auto decoded = QueryUnescape(pair.substr(eq + 1));
      if (!decoded) {
        note(decoded.error().message());
        continue;
      }
      value = std::move(*decoded);
    }
    values.emplace_back(std::move(*key), std::move(value));
  }
  return values;
}

std::string_view FirstValue(const FormValues& values, std::string_view name) {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return {};
}

boost::json::value InferValue(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  if (text.empty()) return boost::json::string(text);
  if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) {
    // Keeps out forms from_chars would accept, such as "1e5" and "-inf".
    bool numeric_chars = text.find_first_not_of("-.0123456789") == std::string_view::npos;
    if (numeric_chars) {
      double number = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // "1.50" parses as 1.5 and prints as "1.5", so it stays text and no digits are lost.
      if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(number) &&
          FormatShortest(number) == text) {
        return number;
      }
    }
  }
  return boost::json::string(text);
}

Result<void> UnmarshalForm(const FormValues& values, boost::json::object& dst) {
  // Group the values by name, keeping the order in which names first appear.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> grouped;
  // These views and those in `grouped` point into `values`, which must stay unchanged meanwhile.
  std::vector<std::string_view> payloads;
  for (const auto& [key, value] : values) {
    if (key == "@jsonPayload") {
      payloads.push_back(value);
      continue;
    }
    auto it = std::find_if(grouped.begin(), grouped.end(), [&](const auto& entry) { return entry.first == key; });
    if (it == grouped.end()) {
      grouped.push_back({key, {value}});
    } else {
      it->second.push_back(value);
    }
  }
  for (const auto& [key, list] : grouped) {
    if (list.size() == 1) {
      dst[key] = InferValue(list.front());
      continue;
    }
    boost::json::array items;
    for (auto item : list) items.push_back(InferValue(item));
    dst[key] = std::move(items);
  }
  // Payloads are merged in sending order, so a later one wins. A failure returns with the earlier
  // members already stored in `dst`.
  for (auto payload : payloads) {
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(payload, ec);
    if (ec) return Fail(fmt::format("decode @jsonPayload: {}", ec.message()));
    if (!parsed.is_object()) return Fail("decode @jsonPayload: the payload must be a JSON object");
    // The merge is shallow: a nested object replaces the former member whole.
    for (auto& [key, value] : parsed.get_object()) dst[key] = value;
  }
  return {};
}

}  // namespace orvell::router
