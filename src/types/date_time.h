#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "base/error.h"
#include "types/db_value.h"

namespace orvell {

// One point in time with nanosecond precision. The zero value (midnight of
// 1 January of year 1, UTC) means "no date". Its text, storage and JSON forms
// are UTC with exactly three truncated millisecond digits and a "Z":
// "2024-05-06 07:08:09.123Z"; the zero value is the empty text.
class DateTime {
 public:
  using Duration = std::chrono::nanoseconds;

  DateTime() = default;

  static DateTime Now();
  // `seconds` since 1970-01-01 UTC plus `nanos` (normalised when out of range).
  static DateTime FromUnix(int64_t seconds, int64_t nanos = 0);
  static DateTime FromTimePoint(std::chrono::system_clock::time_point point);
  // Calendar fields read as UTC, normalised like any overflow (month 13 is
  // January of the next year, day 0 the last day of the month before).
  static DateTime FromCivil(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                            int64_t nanos = 0);

  // The storage form, then every lenient form; fails when nothing matches.
  static Result<DateTime> Parse(std::string_view text);

  // Reads any database value and never fails: NULL and empty texts give the
  // zero date, integers are Unix seconds, texts are parsed (zero when they
  // match no form), anything else goes through its lenient text.
  static DateTime Scan(const DbValue& value);
  // Scan of a text.
  static DateTime ScanText(std::string_view text);
  // A JSON string is scanned, null gives the zero date, anything else fails.
  static Result<DateTime> FromJson(const boost::json::value& value);

  // The held instant; dates outside the years 1678-2262 saturate.
  std::chrono::sys_time<Duration> Time() const;
  int64_t Unix() const { return seconds_; }
  int32_t Nanos() const { return nanos_; }

  DateTime Add(Duration duration) const;
  // The time from `other` to this date, saturated at the duration's limits.
  Duration Sub(const DateTime& other) const;
  DateTime AddDate(int years, int months, int days) const;

  int Compare(const DateTime& other) const;
  bool After(const DateTime& other) const { return Compare(other) > 0; }
  bool Before(const DateTime& other) const { return Compare(other) < 0; }
  bool Equal(const DateTime& other) const { return Compare(other) == 0; }
  bool operator==(const DateTime& other) const { return Equal(other); }
  bool IsZero() const;

  std::string String() const;
  // Appends String() to `out` without a text of its own.
  void AppendString(std::string& out) const;
  // The JSON form: the text form as a JSON string.
  std::string ToJson() const;
  // The storage form: the text form, an empty text for the zero date.
  DbValue ToDbValue() const { return String(); }

 private:
  // Seconds since 1970-01-01 UTC; the default is the zero date.
  int64_t seconds_ = -62135596800;
  int32_t nanos_ = 0;
};

}  // namespace orvell
