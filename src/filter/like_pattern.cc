#include "filter/like_pattern.h"

namespace orvell::filter {

namespace {

bool IsLikeSpecial(char c) { return c == '\\' || c == '%' || c == '_'; }

}  // namespace

bool ContainsUnescaped(std::string_view text, char c) {
  char previous = '\0';
  for (char current : text) {
    if (current == c && previous != '\\') return true;
    // The second backslash of a pair escapes nothing after it.
    previous = current == '\\' && previous == '\\' ? '\0' : current;
  }
  return false;
}

std::string LikePattern(std::string_view value) {
  if (ContainsUnescaped(value, '%')) return std::string(value);
  std::string pattern = "%";
  pattern.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size() && IsLikeSpecial(value[i + 1])) {
      // An escape the value already carries stays as it is.
      pattern += c;
      pattern += value[++i];
      continue;
    }
    if (IsLikeSpecial(c)) pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

}  // namespace orvell::filter
