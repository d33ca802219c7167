/*
 * Reshapes text for messages and identifiers. UcFirst and Sentenize work on code points, with
 * Sentenize trimming first and passing the rest to UcFirst. Columnify and Snakecase go byte by
 * byte, so every byte of a non-ASCII character is dropped or splits a word.
 */
#include "tools/names.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "tools/utf8.h"

namespace orvell {
namespace {

bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || IsAsciiUpper(c) || (c >= '0' && c <= '9');
}

// Upper-cases one code point with the C library's Unicode tables; ASCII only
// when those are not available.
char32_t ToUpper(char32_t code_point) {
  // Created once, on the first call, and kept for the life of the process.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (code_point < 0x80 || kUtf8 == static_cast<locale_t>(nullptr)) {
    return code_point >= 'a' && code_point <= 'z' ? code_point - 32 : code_point;
  }
  // This maps one character to one character, so "ß", whose full upper case is two letters, stays
  // as it is.
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(code_point), kUtf8));
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

std::string UcFirst(std::string_view text) {
  if (text.empty()) return {};
  auto [code_point, length] = utf8::Decode(text, 0);
  // Text that starts with an invalid sequence is returned untouched.
  if (length == 0) return std::string(text);
  std::string out;
  utf8::Append(out, ToUpper(code_point));
  // The upper-case form can differ in byte length, so the result is built anew instead of patched
  // in place.
  out.append(text.substr(length));
  return out;
}

std::string Sentenize(std::string_view text) {
  // Trim Unicode white space at both ends.
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = utf8::Decode(text, begin);
    if (n == 0 || !IsSpace(c)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, n] = utf8::Decode(text, start);
    if (n == 0 || !IsSpace(c)) break;
    end = start;
  }
  std::string out = UcFirst(text.substr(begin, end - begin));
  if (out.empty()) return out;
  // Looking at one byte is enough, since an ASCII mark is never part of a multi-byte sequence.
  char last = out.back();
  if (last != '.' && last != '!' && last != '?') out += '.';
  return out;
}

std::string Columnify(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsAsciiAlnum(c) || c == '_' || c == '.' || c == '*' || c == '-' || c == '@' || c == '#') out += c;
  }
  return out;
}

std::string Snakecase(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !IsAsciiAlnum(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && IsAsciiAlnum(text[i])) ++i;
    // Trailing separators leave an empty run; stopping here avoids a dangling "_".
    if (start == i) break;
    if (!out.empty()) out += '_';
    for (size_t k = start; k < i; ++k) {
      // The test on k avoids a doubled "_" at the start of a word: "my URL" gives "my_url".
      if (k > start && IsAsciiUpper(text[k]) && !IsAsciiUpper(text[k - 1])) out += '_';
      char c = text[k];
      out += IsAsciiUpper(c) ? static_cast<char>(c + 32) : c;
    }
  }
  return out;
}

}  // namespace orvell
