/*
 * Converts object keys to relative paths and back: EscapeKey replaces characters that a path
 * cannot carry with hex sequences, and UnescapeKey decodes such sequences into UTF-8 through
 * AppendUtf8.
 */
#include "filesystem/key_escape.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace orvell::filesystem {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first byte carries the length and the top bits, each later byte six more: 0xE9 gives 0xC0 |
// 3 and 0x80 | 0x29, so C3 A9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string EscapeKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    bool escape = c < 32;
    // The tests look at the original key, not at the output: in "a//b" the second slash follows a
    // slash, giving "a/__0x2f__b", and "../b" gives "..__0x2f__b".
    if (c == '/') {
      escape = (i > 1 && key[i - 1] == '.' && key[i - 2] == '.') || (i > 0 && key[i - 1] == '/') ||
               i + 1 == key.size();
    }
    if (escape) {
      out += fmt::format("__0x{:x}__", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string UnescapeKey(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  std::size_t i = 0;
  while (i < escaped.size()) {
    if (escaped.substr(i, 4) == "__0x") {
      std::size_t end = i + 4;
      while (end < escaped.size() && IsHexDigit(escaped[end])) ++end;
      uint32_t code = 0;
      // At most 8 hex digits fit a code point; anything else stays as written.
      if (end > i + 4 && end - (i + 4) <= 8 && escaped.substr(end, 2) == "__") {
        auto parsed = std::from_chars(escaped.data() + i + 4, escaped.data() + end, code, 16);
        if (parsed.ec == std::errc() && code <= 0x10FFFF) {
          AppendUtf8(out, code);
          i = end + 2;
          continue;
        }
      }
    }
    // Without a complete sequence just one byte is copied, so scanning resumes at the next byte
    // and can find a valid sequence that starts inside a broken one.
    out += escaped[i++];
  }
  return out;
}

}  // namespace orvell::filesystem
