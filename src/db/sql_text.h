#pragma once

#include <string_view>

namespace orvell {

// Whether `text` starts with `upper_word` (upper-case ASCII), in any letter
// case: how statement texts are told apart by their first keyword.
inline bool StartsWithFold(std::string_view text, std::string_view upper_word) {
  if (text.size() < upper_word.size()) return false;
  for (size_t i = 0; i < upper_word.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper_word[i]) return false;
  }
  return true;
}

}  // namespace orvell
