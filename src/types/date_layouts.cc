/*
 * Turns date texts into instants by walking a layout and the text side by side. NextToken cuts the
 * layout into elements, and ParseLayout reads the matching piece of text through small readers
 * that consume what they accept from the front of a string_view. The collected fields are combined
 * into UTC seconds once the whole text has matched. ParseStorageForm tries a fixed-position reader
 * before ParseLayout, while ParseLenient runs ParseLayout over a list of layouts until one fits. A
 * mismatch is reported as an empty optional, and no state outlives a call.
 */
#include "types/date_layouts.h"

#include <array>
#include <cstdint>

#include "types/civil_time.h"

namespace orvell::date_layouts {
namespace {

enum class Element {
  kLiteral,
  kLongMonth,    // January
  kMonth,        // Jan
  kLongWeekDay,  // Monday
  kWeekDay,      // Mon
  kZoneName,     // MST
  kLongYear,     // 2006
  kYear,         // 06
  kZeroMonth,    // 01
  kZeroDay,      // 02
  kUnderDay,     // _2
  kHour,         // 15
  kHour12,       // 3
  kZeroMinute,   // 04
  kZeroSecond,   // 05
  kPM,           // PM
  kIsoColonTz,   // Z07:00
  kIsoTz,        // Z0700
  kColonTz,      // -07:00
  kTz,           // -0700
  kFraction0,    // .000, .000000, .000000000 (exactly that many digits)
  kFraction9,    // .999999999 (optional, up to nine digits)
};

// `text` views the matched table entry or, for a literal, one character of the layout itself, so a
// literal token must not outlive the layout's storage. For kFraction0 its length also carries the
// digit count.
struct Token {
  Element element;
  std::string_view text;
};

// Order matters because NextToken takes the first entry that is a prefix of the layout, so a
// longer spelling must precede its own prefix. With "Jan" ahead of "January", the layout "January"
// would split into kMonth and the literals "uary". The array size must equal the number of
// entries: a spare one would have an empty text, which is a prefix of every layout.
constexpr std::array<std::pair<std::string_view, Element>, 23> kElements = {{
    {"January", Element::kLongMonth},
    {"Jan", Element::kMonth},
    {"Monday", Element::kLongWeekDay},
    {"Mon", Element::kWeekDay},
    {"MST", Element::kZoneName},
    {"2006", Element::kLongYear},
    {"Z07:00", Element::kIsoColonTz},
    {"Z0700", Element::kIsoTz},
    {"-07:00", Element::kColonTz},
    {"-0700", Element::kTz},
    {"PM", Element::kPM},
    {".000000000", Element::kFraction0},
    {".000000", Element::kFraction0},
    {".000", Element::kFraction0},
    {".999999999", Element::kFraction9},
    {"01", Element::kZeroMonth},
    {"02", Element::kZeroDay},
    {"04", Element::kZeroMinute},
    {"05", Element::kZeroSecond},
    {"06", Element::kYear},
    {"15", Element::kHour},
    {"_2", Element::kUnderDay},
    {"3", Element::kHour12},
}};

// The next element of `layout`, consumed from its front.
Token NextToken(std::string_view& layout) {
  for (const auto& [text, element] : kElements) {
    if (layout.starts_with(text)) {
      layout.remove_prefix(text.size());
      return {element, text};
    }
  }
  // No entry matched, so one character becomes a literal. The layout must not be empty here;
  // ParseLayout's loop and IsFractionNext both check that before calling.
  Token literal{Element::kLiteral, layout.substr(0, 1)};
  layout.remove_prefix(1);
  return literal;
}

// Calendar order matters: Lookup returns the index and ParseLayout adds 1, so "March" at index 2
// becomes month 3.
constexpr std::array<std::string_view, 12> kLongMonths = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Finds which of `names` (or their first three letters) starts `value`,
// ignoring case; returns its index and consumes it.
template <size_t N>
std::optional<int> Lookup(const std::array<std::string_view, N>& names, std::string_view& value, bool abbreviated) {
  for (size_t i = 0; i < N; ++i) {
    // An abbreviation is the first three letters, so "Sept" matches as "Sep" and leaves a "t" that
    // the next layout element has to accept.
    auto name = abbreviated ? names[i].substr(0, 3) : names[i];
    if (value.size() >= name.size() && EqualFold(value.substr(0, name.size()), name)) {
      value.remove_prefix(name.size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Reads one or two digits (exactly two when `fixed`).
std::optional<int> Number(std::string_view& value, bool fixed) {
  if (value.empty() || !IsDigit(value[0])) return std::nullopt;
  // A lone digit counts only when the width is not fixed: "7:08" gives 7 and leaves ":08", but is
  // refused for a fixed field.
  if (value.size() < 2 || !IsDigit(value[1])) {
    if (fixed) return std::nullopt;
    int number = value[0] - '0';
    value.remove_prefix(1);
    return number;
  }
  int number = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return number;
}

// Reads exactly `count` digits and consumes them only on success: "2024-05" with a count of 4
// gives 2024 and leaves "-05".
std::optional<int> Digits(std::string_view& value, size_t count) {
  if (value.size() < count) return std::nullopt;
  int number = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(value[i])) return std::nullopt;
    number = number * 10 + (value[i] - '0');
  }
  value.remove_prefix(count);
  return number;
}

// A fraction of seconds: "." or "," and then `digits` digits (at most nine
// are kept; the rest is truncated).
int32_t Nanoseconds(std::string_view digits) {
  int64_t nanos = 0;
  size_t kept = 0;
  for (char c : digits) {
    if (kept == 9) break;
    nanos = nanos * 10 + (c - '0');
    ++kept;
  }
  // Pads a short fraction to nanoseconds: "123" is kept as 123 and multiplied by ten six times,
  // giving 123000000. Stopping at nine digits keeps the result within int32_t.
  for (; kept < 9; ++kept) nanos *= 10;
  return static_cast<int32_t>(nanos);
}

// Counts the digits from index `from` on without consuming them; gives 0 when `from` is at or past
// the end.
size_t DigitRun(std::string_view value, size_t from) {
  size_t end = from;
  while (end < value.size() && IsDigit(value[end])) ++end;
  return end - from;
}

// A time-zone abbreviation: three upper-case letters, four or five ending in
// "T", or GMT with an optional signed hour offset.
bool ZoneName(std::string_view& value) {
  if (value.starts_with("GMT")) {
    value.remove_prefix(3);
    // A sign after GMT needs at least one digit: "GMT+3" is consumed whole, "GMT+" is refused.
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
      size_t digits = DigitRun(value, 1);
      if (digits == 0) return false;
      value.remove_prefix(1 + digits);
    }
    return true;
  }
  size_t upper = 0;
  while (upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  // Mixed-case names are tested first because the upper-case count stops at 1 for "ChST". The rest
  // go from longest to shortest: "CEST" has its T in fourth place and takes 4 letters, "UTC" takes
  // 3. Testing for three letters earlier would cut "CEST" to "CES".
  if (value.starts_with("ChST") || value.starts_with("MeST")) upper = 4;
  else if (upper >= 5 && value[4] == 'T') upper = 5;
  else if (upper >= 4 && (value[3] == 'T' || value.substr(0, 4) == "WITA")) upper = 4;
  else if (upper >= 3) upper = 3;
  else return false;
  value.remove_prefix(upper);
  return true;
}

// A numeric offset "+hh:mm"/"+hhmm" in seconds east of UTC.
std::optional<int> Offset(std::string_view& value, bool colon) {
  // A later failure can leave the sign or the hours already consumed. That does no harm, as
  // ParseLayout gives up at once and works on its own view of the text.
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return std::nullopt;
  int sign = value[0] == '-' ? -1 : 1;
  value.remove_prefix(1);
  auto hours = Digits(value, 2);
  if (!hours) return std::nullopt;
  if (colon) {
    if (value.empty() || value[0] != ':') return std::nullopt;
    value.remove_prefix(1);
  }
  auto minutes = Digits(value, 2);
  if (!minutes || *hours > 24 || *minutes > 59) return std::nullopt;
  // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
  return sign * (*hours * 3600 + *minutes * 60);
}

// Peeks through a copy of the layout, so the one ParseLayout is walking does not advance.
bool IsFractionNext(std::string_view layout) {
  if (layout.empty()) return false;
  auto rest = layout;
  auto token = NextToken(rest);
  return token.element == Element::kFraction0 || token.element == Element::kFraction9;
}

}  // namespace

// Both views are the function's own copies and shrink from the front as elements match, so a
// caller can retry the same text with another layout. When a layout names a field twice, the later
// value wins.
std::optional<Instant> ParseLayout(std::string_view layout, std::string_view value) {
  int64_t year = 0;
  // -1 marks a month or day that was not read; both become 1 after the loop. The year stays 0 when
  // the layout has none, so a text matching "3:04PM" lands on 1 January of year 0.
  int month = -1, day = -1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  bool pm = false, am = false;
  std::optional<int> offset;

  while (!layout.empty()) {
    Token token = NextToken(layout);
    switch (token.element) {
      case Element::kLiteral:
        // Literals must match exactly, including case and the number of spaces, unlike month and
        // day names.
        if (value.empty() || value[0] != token.text[0]) return std::nullopt;
        value.remove_prefix(1);
        break;
      case Element::kLongMonth:
      case Element::kMonth: {
        auto index = Lookup(kLongMonths, value, token.element == Element::kMonth);
        if (!index) return std::nullopt;
        month = *index + 1;
        break;
      }
      case Element::kLongWeekDay:
      case Element::kWeekDay:
        // The day of the week is read but not checked against the date.
        if (!Lookup(kLongDays, value, token.element == Element::kWeekDay)) return std::nullopt;
        break;
      case Element::kZoneName:
        // The abbreviation is consumed but leaves `offset` alone, so "15:04:05 EST" is read as
        // 15:04:05 UTC.
        if (!ZoneName(value)) return std::nullopt;
        break;
      case Element::kLongYear: {
        auto number = Digits(value, 4);
        if (!number) return std::nullopt;
        year = *number;
        break;
      }
      case Element::kYear: {
        auto number = Digits(value, 2);
        if (!number) return std::nullopt;
        // Two-digit years pivot at 69: "69" gives 1969 and "68" gives 2068.
        year = *number >= 69 ? 1900 + *number : 2000 + *number;
        break;
      }
      case Element::kZeroMonth: {
        auto number = Number(value, true);
        if (!number || *number < 1 || *number > 12) return std::nullopt;
        month = *number;
        break;
      }
      case Element::kZeroDay:
      case Element::kUnderDay: {
        // The day may be padded with one space: " 6" drops the space and reads 6, while "16" and a
        // bare "6" are read as they stand.
        if (token.element == Element::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        auto number = Number(value, token.element == Element::kZeroDay);
        if (!number || *number < 1 || *number > 31) return std::nullopt;
        day = *number;
        break;
      }
      case Element::kHour: {
        auto number = Number(value, false);
        if (!number || *number > 23) return std::nullopt;
        hour = *number;
        break;
      }
      case Element::kHour12: {
        auto number = Number(value, false);
        if (!number || *number > 12) return std::nullopt;
        hour = *number;
        break;
      }
      case Element::kZeroMinute: {
        auto number = Number(value, true);
        if (!number || *number > 59) return std::nullopt;
        minute = *number;
        break;
      }
      case Element::kZeroSecond: {
        auto number = Number(value, true);
        if (!number || *number > 59) return std::nullopt;
        second = *number;
        // A fraction may follow the seconds even where the layout has none.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigit(value[1]) &&
            !IsFractionNext(layout)) {
          // Runs only when the layout does not read the fraction itself. Otherwise the digits
          // would already be gone when a following kFraction0 asks for them, and the match would
          // fail.
          size_t digits = DigitRun(value, 1);
          nanos = Nanoseconds(value.substr(1, digits));
          value.remove_prefix(1 + digits);
        }
        break;
      }
      case Element::kPM:
        if (value.starts_with("PM")) pm = true;
        else if (value.starts_with("AM")) am = true;
        else return std::nullopt;
        value.remove_prefix(2);
        break;
      case Element::kIsoColonTz:
      case Element::kIsoTz:
        // "Z" stands for offset 0, and the break below leaves the switch. Other text falls through
        // and is read as a numeric offset.
        if (!value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          offset = 0;
          break;
        }
        [[fallthrough]];
      case Element::kColonTz:
      case Element::kTz: {
        bool colon = token.element == Element::kIsoColonTz || token.element == Element::kColonTz;
        offset = Offset(value, colon);
        if (!offset) return std::nullopt;
        break;
      }
      case Element::kFraction0: {
        // The token's length without its point is the digit count: ".000" asks for 3. Extra digits
        // stay in the text, so ".1234Z" leaves "4Z" and a following literal "Z" does not match.
        size_t digits = token.text.size() - 1;
        if (value.size() < digits + 1 || (value[0] != '.' && value[0] != ',')) return std::nullopt;
        if (DigitRun(value, 1) < digits) return std::nullopt;
        nanos = Nanoseconds(value.substr(1, digits));
        value.remove_prefix(1 + digits);
        break;
      }
      case Element::kFraction9: {
        // This fraction is optional: without a separator and a digit nothing is consumed, and the
        // next element sees the same text.
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigit(value[1])) break;
        size_t digits = DigitRun(value, 1);
        nanos = Nanoseconds(value.substr(1, digits));
        value.remove_prefix(1 + digits);
        break;
      }
    }
  }
  // Leftover text means the layout matched only a prefix, which counts as no match.
  if (!value.empty()) return std::nullopt;
  // Applied after the loop, so the marker may stand before or after the hour: 3 PM becomes 15, 12
  // PM stays 12 and 12 AM becomes 0.
  if (pm && hour < 12) hour += 12;
  if (am && hour == 12) hour = 0;
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  // Checked only now because the year can follow the day, as in "Mon Jan _2 15:04:05 2006", and
  // the length of February depends on it.
  if (day > civil::DaysInMonth(year, month)) return std::nullopt;

  int64_t seconds = civil::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The offset counts seconds east of UTC, so it is subtracted: 12:00 at +02:00 is 12:00 less 7200
  // seconds, or 10:00 UTC.
  if (offset) seconds -= *offset;
  return Instant{seconds, nanos};
}

namespace {

// "2006-01-02 15:04:05.000Z" read at fixed positions: every stored date has
// this form, and records read many of them. Anything unusual is left to the
// general parser, which gives the answer (or the refusal) for it.
std::optional<Instant> ParseStorageFormFast(std::string_view text) {
  // "dddd-dd-dd dd:dd:dd.dddZ": separators at fixed places, digits elsewhere.
  if (text.size() != 24) return std::nullopt;
  const char* p = text.data();
  // The length test above makes the indexes 0 to 23 valid, which these accesses and the digit
  // reads below rely on.
  if (p[4] != '-' || p[7] != '-' || p[10] != ' ' || p[13] != ':' || p[16] != ':' || p[19] != '.' || p[23] != 'Z') {
    return std::nullopt;
  }
  // Bad characters are collected in one flag instead of a branch per digit. The fields may hold
  // meaningless numbers until the flag is tested, so nothing may use them before that.
  bool all_digits = true;
  auto digit = [&](size_t at) {
    unsigned value = static_cast<unsigned char>(p[at]) - unsigned{'0'};  // wraps below '0'
    all_digits &= value <= 9;
    return static_cast<int>(value);
  };
  auto pair = [&](size_t at) { return digit(at) * 10 + digit(at + 1); };
  int year = pair(0) * 100 + pair(2);
  int month = pair(5);
  int day = pair(8);
  int hour = pair(11);
  int minute = pair(14);
  int second = pair(17);
  // ".123" gives 1 * 100 + 23 = 123, which is scaled to 123000000 nanoseconds at the end.
  int millis = digit(20) * 100 + pair(21);
  if (!all_digits) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > civil::DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  int64_t seconds = civil::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{seconds, millis * 1000000};
}

}  // namespace

std::optional<Instant> ParseStorageForm(std::string_view text) {
  if (auto instant = ParseStorageFormFast(text)) return instant;
  // Near misses still succeed here: "2024-05-06 7:08:09.123Z" is one character too short for the
  // fast reader, but kHour accepts a single digit.
  return ParseLayout("2006-01-02 15:04:05.000Z", text);
}

std::optional<Instant> ParseLenient(std::string_view text) {
  static constexpr std::string_view kLayouts[] = {
      "2006-01-02",
      "2006-01-02T15:04:05Z07:00",
      "2006-01-02T15:04:05",
      "Mon, 02 Jan 2006 15:04:05 -0700",
      "Mon, 02 Jan 2006 15:04:05 MST",
      "02 Jan 06 15:04 -0700",
      "02 Jan 06 15:04 MST",
      "Monday, 02-Jan-06 15:04:05 MST",
      "2006-01-02 15:04:05.999999999 -0700 MST",
      "2006-01-02T15:04:05-0700",
      "2006-01-02 15:04:05Z0700",
      "2006-01-02 15:04:05",
      "Mon Jan _2 15:04:05 2006",
      "Mon Jan _2 15:04:05 MST 2006",
      "Mon Jan 02 15:04:05 -0700 2006",
      "2006-01-02 15:04:05Z07:00",
      "02 Jan 2006",
      "2006-01-02 15:04:05 -07:00",
      "2006-01-02 15:04:05 -0700",
      "3:04PM",
      "Jan _2 15:04:05",
      "Jan _2 15:04:05.000",
      "Jan _2 15:04:05.000000",
      "Jan _2 15:04:05.000000000",
  };
  // The first layout that consumes the whole text wins. "2024-05-06 07:08:09.1234Z" has a digit
  // too many for the storage form, yet "2006-01-02 15:04:05Z0700" takes it, because a fraction may
  // follow the seconds; the result has 123400000 nanoseconds.
  for (auto layout : kLayouts) {
    if (auto instant = ParseLayout(layout, text)) return instant;
  }
  return std::nullopt;
}

}  // namespace orvell::date_layouts
