#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::cron {

// The calendar fields a schedule is matched against.
struct Moment {
  int minute = 0;   // 0-59
  int hour = 0;     // 0-23
  int day = 1;      // day of month, 1-31
  int month = 1;    // 1-12
  int weekday = 0;  // 0-6, 0 is Sunday
};

// A parsed five-field cron expression ("minute hour day-of-month month
// day-of-week") or macro ("@daily", ...).
class Schedule {
 public:
  // Parses `expression`; the errors name the offending part of the syntax.
  static Result<Schedule> Parse(std::string_view expression);

  // Whether all five fields allow `moment` (day of month and day of week
  // must both match).
  bool IsDue(const Moment& moment) const;

  // The expression after macro expansion.
  const std::string& expression() const { return expression_; }

  const std::bitset<60>& minutes() const { return minutes_; }
  const std::bitset<24>& hours() const { return hours_; }
  const std::bitset<32>& days() const { return days_; }
  const std::bitset<13>& months() const { return months_; }
  const std::bitset<7>& weekdays() const { return weekdays_; }

 private:
  std::string expression_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;
  std::bitset<13> months_;
  std::bitset<7> weekdays_;
};

}  // namespace orvell::cron
