/*
 * Splits, truncates and lowercases UTF-8 text by converting it to UTF-16, where ICU works, and
 * back where the result is UTF-8. SplitCharacters and TruncateCharacters share one list of
 * boundaries, so they agree on what a character is. CodePoints stands apart and decodes UTF-16 by
 * hand.
 */
#include "desktop/text_units.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <memory>

namespace orvell::desktop {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

std::u16string ToUtf16(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // This first call only measures. With no room to write, ICU reports a buffer overflow and still
  // sets the length, so that status counts as success below.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()),
                       kReplacement, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  // The buffer holds exactly the measured units with no room for a terminator; ICU then gives a
  // warning, which U_FAILURE does not treat as an error.
  u_strFromUTF8WithSub(units.data(), length, nullptr, text.data(), static_cast<int32_t>(text.size()),
                       kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return units;
}

std::string ToUtf8(std::u16string_view units) {
  if (units.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Measured first, as in ToUtf16. An unpaired surrogate comes out as U+FFFD, so the result is
  // valid UTF-8.
  u_strToUTF8WithSub(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()),
                     kReplacement, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(text.data(), length, nullptr, units.data(), static_cast<int32_t>(units.size()),
                     kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return text;
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Boundaries of the user-perceived characters of `units`, starting with 0 and
// ending with units.size().
std::vector<std::size_t> CharacterBoundaries(const std::u16string& units) {
  std::vector<std::size_t> boundaries{0};
  if (units.empty()) return boundaries;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
      ubrk_open(UBRK_CHARACTER, "", units.data(), static_cast<int32_t>(units.size()), &status));
  if (U_FAILURE(status) || !iterator) {
    // Without break rules fall back to code points.
    for (std::size_t index = 0; index < units.size();) {
      // A surrogate pair advances by two units and anything else by one, so a pair is not cut in
      // half and a lone surrogate still moves the loop on.
      index += U16_IS_LEAD(units[index]) && index + 1 < units.size() && U16_IS_TRAIL(units[index + 1]) ? 2 : 1;
      boundaries.push_back(index);
    }
    return boundaries;
  }
  ubrk_first(iterator.get());
  // ubrk_first sits at 0, which is already in the list, so collecting starts with the next
  // boundary. The last one before UBRK_DONE is the end of the text.
  for (int32_t next = ubrk_next(iterator.get()); next != UBRK_DONE; next = ubrk_next(iterator.get())) {
    boundaries.push_back(static_cast<std::size_t>(next));
  }
  return boundaries;
}

}  // namespace

std::vector<std::u16string> SplitCharacters(std::string_view text) {
  std::u16string units = ToUtf16(text);
  std::vector<std::size_t> boundaries = CharacterBoundaries(units);
  std::vector<std::u16string> characters;
  // Neighbouring boundaries enclose one character, so the list {0, 1, 3} gives units 0 to 1 and 1
  // to 3. Empty text has the single boundary 0 and yields nothing.
  for (std::size_t index = 1; index < boundaries.size(); ++index) {
    characters.push_back(units.substr(boundaries[index - 1], boundaries[index] - boundaries[index - 1]));
  }
  return characters;
}

std::string TruncateCharacters(std::string_view text, std::size_t limit) {
  std::u16string units = ToUtf16(text);
  std::vector<std::size_t> boundaries = CharacterBoundaries(units);
  // The list has at least the leading 0, so the subtraction cannot wrap. For "abc" and limit 2 it
  // is {0, 1, 2, 3}: three characters exceed two, and the cut falls at boundaries[2], giving "ab".
  if (boundaries.size() - 1 <= limit) return ToUtf8(units);
  return ToUtf8(std::u16string_view(units).substr(0, boundaries[limit]));
}

std::string Lowercase(std::string_view text) {
  std::u16string units = ToUtf16(text);
  if (units.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // Full case mapping can change the length, as U+0130 becomes two units, so the result is
  // measured before it is written. If mapping fails, the input is returned unchanged.
  int32_t length = u_strToLower(nullptr, 0, units.data(), static_cast<int32_t>(units.size()), "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string lower(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), length, units.data(), static_cast<int32_t>(units.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  return ToUtf8(lower);
}

std::u32string CodePoints(std::u16string_view units) {
  std::u32string points;
  for (std::size_t index = 0; index < units.size();) {
    char16_t unit = units[index];
    if (U16_IS_LEAD(unit) && index + 1 < units.size() && U16_IS_TRAIL(units[index + 1])) {
      // The units D83D DE00 combine to U+1F600.
      points.push_back(static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, units[index + 1])));
      index += 2;
    } else {
      points.push_back(U16_IS_SURROGATE(unit) ? kReplacement : unit);
      index += 1;
    }
  }
  return points;
}

}  // namespace orvell::desktop
