/*
 * Turns a five-field cron expression into one bitset per field, then checks calendar moments
 * against those bits. Parsing expands a macro, splits the text at spaces and reads each field
 * within its own range. The first bad field, from left to right, ends the parse with its error, so
 * a caller gets a complete schedule or none. Matching afterwards is five bit tests and never looks
 * at the text again.
 */
#include "cron/schedule.h"

#include <fmt/format.h>

#include <climits>
#include <vector>

namespace orvell::cron {
namespace {

// Keeps empty parts: n separators give n + 1 parts, and empty text gives one empty part. Callers
// rely on this to reject input such as "1,,2", whose middle part fails in ToInt. The parts are
// views into `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decimal integer with an optional sign, failing with the usual wording of
// integer conversion errors.
Result<int> ToInt(std::string_view text) {
  auto invalid = [&] { return Fail(fmt::format("strconv.Atoi: parsing {:?}: invalid syntax", text)); };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid();
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
    value = value * 10 + (c - '0');
    // Checked after each digit, so long input stops before `value` can overflow. The bound is one
    // above INT_MAX to let "-2147483648" through; the same digits without the minus are rejected
    // after the sign is applied.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      return Fail(fmt::format("strconv.Atoi: parsing {:?}: value out of range", text));
    }
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return Fail(fmt::format("strconv.Atoi: parsing {:?}: value out of range", text));
  return static_cast<int>(value);
}

// Parses one field against its range and returns the allowed values as bits.
template <size_t N>
Result<std::bitset<N>> ParseSegment(std::string_view segment, int min, int max) {
  // Bit v stands for value v, so N must be greater than `max`. Days and months therefore have one
  // bit more than values, and their bit 0 stays clear.
  std::bitset<N> slots;
  for (std::string_view item : Split(segment, ',')) {
    auto step_parts = Split(item, '/');
    int step = 1;
    if (step_parts.size() == 2) {
      auto parsed = ToInt(step_parts[1]);
      if (!parsed) return Fail(parsed.error());
      // The upper bound also keeps `value += step` in the loop below far from overflow.
      if (*parsed < 1 || *parsed > max) {
        return Fail(fmt::format("invalid segment step boundary - the step must be between 1 and the {}", max));
      }
      step = *parsed;
    } else if (step_parts.size() > 2) {
      return Fail("invalid segment step format - must be in the format */n or 1-30/n");
    }

    int range_min = min;
    int range_max = max;
    if (step_parts[0] != "*") {
      auto range_parts = Split(step_parts[0], '-');
      if (range_parts.size() == 1) {
        if (step != 1) {
          return Fail("invalid segment step - step > 1 could be used only with the wildcard or range format");
        }
        auto value = ToInt(range_parts[0]);
        if (!value) return Fail(value.error());
        if (*value < min || *value > max) {
          return Fail("invalid segment value - must be between the min and max of the segment");
        }
        range_min = range_max = *value;
      } else if (range_parts.size() == 2) {
        auto low = ToInt(range_parts[0]);
        if (!low) return Fail(low.error());
        if (*low < min || *low > max) {
          return Fail(fmt::format("invalid segment range minimum - must be between {} and {}", min, max));
        }
        auto high = ToInt(range_parts[1]);
        if (!high) return Fail(high.error());
        // A range cannot wrap around: "22-2" in hours fails, while "5-5" is a valid single value.
        if (*high < *low || *high > max) {
          return Fail(fmt::format("invalid segment range maximum - must be between {} and {}", *low, max));
        }
        range_min = *low;
        range_max = *high;
      } else {
        return Fail("invalid segment range format - the range must have 1 or 2 parts");
      }
    }
    // Items add to the same bits, so overlaps and duplicates are harmless. "10-20/4" sets 10, 14
    // and 18; the upper end is set only when a step lands on it.
    for (int value = range_min; value <= range_max; value += step) slots.set(static_cast<size_t>(value));
  }
  return slots;
}

// Matches whole, lower-case names only. An unknown macro comes back unchanged and then fails the
// segment count in Parse.
std::string_view ExpandMacro(std::string_view expression) {
  if (expression == "@yearly" || expression == "@annually") return "0 0 1 1 *";
  if (expression == "@monthly") return "0 0 1 * *";
  if (expression == "@weekly") return "0 0 * * 0";
  if (expression == "@daily" || expression == "@midnight") return "0 0 * * *";
  if (expression == "@hourly") return "0 * * * *";
  return expression;
}

}  // namespace

Result<Schedule> Schedule::Parse(std::string_view expression) {
  expression = ExpandMacro(expression);
  auto segments = Split(expression, ' ');
  // Two spaces in a row, or one at either end, produce an empty extra segment and fail here.
  if (segments.size() != 5) {
    return Fail("invalid cron expression - must be a valid macro or to have exactly 5 space separated segments");
  }
  Schedule schedule;
  schedule.expression_ = std::string(expression);

  auto minutes = ParseSegment<60>(segments[0], 0, 59);
  if (!minutes) return Fail(minutes.error());
  auto hours = ParseSegment<24>(segments[1], 0, 23);
  if (!hours) return Fail(hours.error());
  auto days = ParseSegment<32>(segments[2], 1, 31);
  if (!days) return Fail(days.error());
  auto months = ParseSegment<13>(segments[3], 1, 12);
  if (!months) return Fail(months.error());
  auto weekdays = ParseSegment<7>(segments[4], 0, 6);
  if (!weekdays) return Fail(weekdays.error());

  schedule.minutes_ = *minutes;
  schedule.hours_ = *hours;
  schedule.days_ = *days;
  schedule.months_ = *months;
  schedule.weekdays_ = *weekdays;
  return schedule;
}

bool Schedule::IsDue(const Moment& moment) const {
  auto in = [](const auto& bits, int value) {
    // The range check comes first because bitset::test throws on a position out of range; such a
    // moment is simply not due.
    return value >= 0 && static_cast<size_t>(value) < bits.size() && bits.test(static_cast<size_t>(value));
  };
  // "0 0 13 * 5" is due only at midnight on a Friday the 13th.
  return in(minutes_, moment.minute) && in(hours_, moment.hour) && in(days_, moment.day) &&
         in(months_, moment.month) && in(weekdays_, moment.weekday);
}

}  // namespace orvell::cron
