/*
 * Implements a date as whole seconds since 1970 plus a nanosecond part. The factories and the date
 * arithmetic end in FromUnix, which keeps the nanosecond part between 0 and 999,999,999; Compare,
 * Time and AppendString depend on that range. Texts come in through the date_layouts parsers and
 * go out through AppendString, which String, ToJson and ToDbValue build on. Parse reports a text
 * it can't read, whereas Scan and ScanText turn it into the zero date.
 */
#include "types/date_time.h"

#include <array>
#include <cstring>
#include <iterator>
#include <limits>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "types/cast.h"
#include "types/civil_time.h"
#include "types/date_layouts.h"

namespace orvell {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

DateTime DateTime::Now() { return FromTimePoint(std::chrono::system_clock::now()); }

DateTime DateTime::FromUnix(int64_t seconds, int64_t nanos) {
  DateTime date;
  // Rounding down makes negative nanoseconds borrow from the seconds: 0 seconds and -1 nanoseconds
  // become -1 seconds and 999,999,999 nanoseconds.
  date.seconds_ = seconds + civil::FloorDiv(nanos, kNanosPerSecond);
  date.nanos_ = static_cast<int32_t>(nanos - civil::FloorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  return date;
}

DateTime DateTime::FromTimePoint(std::chrono::system_clock::time_point point) {
  auto nanos = std::chrono::duration_cast<Duration>(point.time_since_epoch()).count();
  return FromUnix(0, nanos);
}

DateTime DateTime::FromCivil(int64_t year, int month, int day, int hour, int minute, int second, int64_t nanos) {
  // Months first (they change the year), then everything else as plain offsets.
  int64_t month_index = static_cast<int64_t>(month) - 1;
  // Month 14 of 2023 has index 13, which carries one year and leaves index 1, February 2024. Month
  // 0 has index -1 and becomes December of the year before.
  year += civil::FloorDiv(month_index, 12);
  month_index -= civil::FloorDiv(month_index, 12) * 12;
  // Counting from the first of the month lets the day overflow either way: day 0 is the day before
  // the first.
  int64_t days = civil::DaysFromCivil(year, month_index + 1, 1) + day - 1;
  return FromUnix(days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second,
                  nanos);
}

Result<DateTime> DateTime::Parse(std::string_view text) {
  auto instant = date_layouts::ParseStorageForm(text);
  if (!instant) instant = date_layouts::ParseLenient(text);
  if (!instant) return Fail(fmt::format("unable to parse date {}", text));
  return FromUnix(instant->seconds, instant->nanos);
}

DateTime DateTime::ScanText(std::string_view text) {
  if (text.empty()) return {};
  auto parsed = Parse(text);
  return parsed ? *parsed : DateTime();
}

DateTime DateTime::Scan(const DbValue& value) {
  if (IsNull(value)) return {};
  if (auto* number = std::get_if<int64_t>(&value)) return FromUnix(*number);
  if (auto* text = std::get_if<std::string>(&value)) return ScanText(*text);
  // Doubles and blobs arrive here and try only the lenient forms. Storage-form text still matches,
  // through "2006-01-02 15:04:05Z0700" and its implied fraction.
  std::string text = ToText(value);
  if (text.empty()) return {};
  auto instant = date_layouts::ParseLenient(text);
  return instant ? FromUnix(instant->seconds, instant->nanos) : DateTime();
}

Result<DateTime> DateTime::FromJson(const boost::json::value& value) {
  if (value.is_null()) return DateTime();
  if (!value.is_string()) return Fail("cannot unmarshal a non-string JSON value into a date");
  // A string that matches no form therefore gives the zero date, not an error.
  return Scan(std::string(value.get_string()));
}

std::chrono::sys_time<DateTime::Duration> DateTime::Time() const {
  // One second is held back so that adding nanos_ cannot overflow: 9223372036 seconds plus
  // 999,999,999 nanoseconds would exceed int64_t. The zero date lies below the lower limit and
  // gives Duration::min().
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
  if (seconds_ > kMaxSeconds) return std::chrono::sys_time<Duration>(Duration::max());
  if (seconds_ < -kMaxSeconds) return std::chrono::sys_time<Duration>(Duration::min());
  return std::chrono::sys_time<Duration>(Duration(seconds_ * kNanosPerSecond + nanos_));
}

DateTime DateTime::Add(Duration duration) const {
  int64_t count = duration.count();
  // Division and remainder truncate toward zero, so a negative duration gives a negative
  // remainder; FromUnix normalises the sum.
  return FromUnix(seconds_ + count / kNanosPerSecond, nanos_ + count % kNanosPerSecond);
}

DateTime::Duration DateTime::Sub(const DateTime& other) const {
  // The product is formed in 128 bits so that it can be compared with the limits before it is
  // narrowed.
  __int128 diff = static_cast<__int128>(seconds_ - other.seconds_) * kNanosPerSecond + (nanos_ - other.nanos_);
  if (diff > std::numeric_limits<int64_t>::max()) return Duration::max();
  if (diff < std::numeric_limits<int64_t>::min()) return Duration::min();
  return Duration(static_cast<int64_t>(diff));
}

DateTime DateTime::AddDate(int years, int months, int days) const {
  // Rounding down keeps the time of day non-negative before 1970: second -1 is day -1, second
  // 86399.
  int64_t day_number = civil::FloorDiv(seconds_, 86400);
  int64_t second_of_day = seconds_ - day_number * 86400;
  auto date = civil::CivilFromDays(day_number);
  // Only the calendar day is shifted; the time of day is added back below. Overflowing days roll
  // on: 31 January 2024 plus one month is "31 February", which becomes 2 March.
  DateTime shifted = FromCivil(date.year + years, date.month + months, date.day + days);
  return FromUnix(shifted.seconds_ + second_of_day, nanos_);
}

int DateTime::Compare(const DateTime& other) const {
  if (seconds_ != other.seconds_) return seconds_ < other.seconds_ ? -1 : 1;
  if (nanos_ != other.nanos_) return nanos_ < other.nanos_ ? -1 : 1;
  return 0;
}

bool DateTime::IsZero() const { return Equal(DateTime()); }

std::string DateTime::String() const {
  std::string text;
  AppendString(text);
  return text;
}

void DateTime::AppendString(std::string& out) const {
  if (IsZero()) return;
  int64_t day_number = civil::FloorDiv(seconds_, 86400);
  int64_t second_of_day = seconds_ - day_number * 86400;
  auto date = civil::CivilFromDays(day_number);
  // The pair table below covers 0 to 99, so it can print only years of up to four digits without a
  // sign.
  if (date.year < 0 || date.year > 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z", date.year, date.month,
                   date.day, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, nanos_ / 1'000'000);
    return;
  }
  // The common case by hand, two digits at a time: records print many dates.
  static constexpr auto kPairs = [] {
    // Holds "00" to "99" back to back: the digits of 37 are at indexes 74 and 75.
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
      pairs[2 * i] = static_cast<char>('0' + i / 10);
      pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  size_t start = out.size();
  out += "0000-00-00 00:00:00.000Z";
  // Taken after the append, which may move the string's buffer. The writes below fill in digits
  // and leave the template's separators in place.
  char* text = out.data() + start;
  auto put = [&](size_t at, int64_t value) { std::memcpy(text + at, &kPairs[2 * value], 2); };
  int64_t millis = nanos_ / 1'000'000;
  put(0, date.year / 100);
  put(2, date.year % 100);
  put(5, date.month);
  put(8, date.day);
  put(11, second_of_day / 3600);
  // For second 45296 of the day the three fields are 45296 / 3600 = 12, 754 % 60 = 34 and 45296 %
  // 60 = 56.
  put(14, second_of_day / 60 % 60);
  put(17, second_of_day % 60);
  text[20] = static_cast<char>('0' + millis / 100);
  put(21, millis % 100);
}

// The text consists of digits and plain punctuation, so it needs no escaping; the zero date gives
// an empty JSON string.
std::string DateTime::ToJson() const { return "\"" + String() + "\""; }

}  // namespace orvell
