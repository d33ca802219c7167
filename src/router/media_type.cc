/*
 * Splits a header value such as "form-data; name=x" into a lower-cased type and its parameters.
 * ParseMediaType cuts off the type at the first ';' and then consumes one parameter per round,
 * quoted or plain, until nothing is left.
 */
#include "router/media_type.h"

namespace orvell::router {
namespace {

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Changes ASCII letters alone, so the result does not depend on the locale.
std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Names were lower-cased while parsing, so `name` must be lower case too. The first match wins,
// and a missing parameter looks the same as an empty one.
std::string_view MediaType::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

bool ParseMediaType(std::string_view value, MediaType& out) {
  // Clears old contents first; after a failure `out` may hold the part parsed so far.
  out = {};
  size_t semi = value.find(';');
  out.type = ToLower(TrimSpace(value.substr(0, semi)));
  if (out.type.empty()) return false;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  while (true) {
    rest = TrimSpace(rest);
    if (rest.empty()) break;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return false;
    std::string name = ToLower(TrimSpace(rest.substr(0, eq)));
    rest = TrimSpace(rest.substr(eq + 1));
    std::string param;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      bool closed = false;
      for (; i < rest.size(); ++i) {
        // A backslash takes the next character literally, so \" does not end the value.
        if (rest[i] == '\\' && i + 1 < rest.size()) {
          param += rest[++i];
        } else if (rest[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          param += rest[i];
        }
      }
      if (!closed) return false;
      rest = rest.substr(i);
      rest = TrimSpace(rest);
      if (!rest.empty() && rest.front() != ';') return false;
    } else {
      size_t end = rest.find(';');
      param = std::string(TrimSpace(rest.substr(0, end)));
      // The ';' stays in `rest`, as in the quoted branch, and is removed once below.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (name.empty()) return false;
    out.params.emplace_back(std::move(name), std::move(param));
    if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
  }
  return true;
}

}  // namespace orvell::router
