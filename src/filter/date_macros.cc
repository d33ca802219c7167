/*
 * Computes date macros from a single instant, split into a day number and a second of the day,
 * from which the calendar parts and the bounds of the day, month and year follow. The caller
 * supplies the instant, so macros evaluated with the same one agree with each other.
 */
#include "filter/date_macros.h"

#include <cstdint>

#include "types/civil_time.h"

namespace orvell::filter {

namespace {

constexpr int64_t kLastNanos = 999999999;

}  // namespace

std::optional<DbValue> DateMacroValue(std::string_view name, const DateTime& now) {
  if (name.empty() || name.front() != '@') return std::nullopt;
  // Rounding down keeps the second of the day within 0 to 86399 before 1970 too: Unix time -1
  // gives day -1 and second 86399.
  int64_t days = civil::FloorDiv(now.Unix(), 86400);
  int64_t second_of_day = now.Unix() - days * 86400;
  civil::Date date = civil::CivilFromDays(days);

  if (name == "@now") return now.String();
  if (name == "@yesterday") return now.AddDate(0, 0, -1).String();
  if (name == "@tomorrow") return now.AddDate(0, 0, 1).String();
  if (name == "@second") return int64_t{second_of_day % 60};
  if (name == "@minute") return int64_t{second_of_day / 60 % 60};
  if (name == "@hour") return int64_t{second_of_day / 3600};
  if (name == "@day") return int64_t{date.day};
  if (name == "@month") return int64_t{date.month};
  if (name == "@year") return int64_t{date.year};
  // 1970-01-01 was a Thursday (4).
  if (name == "@weekday") return int64_t{((days % 7) + 7 + 4) % 7};
  if (name == "@todayStart") return DateTime::FromCivil(date.year, date.month, date.day).String();
  if (name == "@todayEnd") return DateTime::FromCivil(date.year, date.month, date.day, 23, 59, 59, kLastNanos).String();
  if (name == "@monthStart") return DateTime::FromCivil(date.year, date.month, 1).String();
  // The last day depends on the year as well as the month: February ends on the 29th in 2024 and
  // on the 28th in 2023.
  if (name == "@monthEnd") {
    int last = civil::DaysInMonth(date.year, date.month);
    return DateTime::FromCivil(date.year, date.month, last, 23, 59, 59, kLastNanos).String();
  }
  if (name == "@yearStart") return DateTime::FromCivil(date.year, 1, 1).String();
  if (name == "@yearEnd") return DateTime::FromCivil(date.year, 12, 31, 23, 59, 59, kLastNanos).String();
  return std::nullopt;
}

}  // namespace orvell::filter
