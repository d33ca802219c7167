#pragma once

#include <optional>
#include <string_view>

#include "types/date_time.h"
#include "types/db_value.h"

namespace orvell::filter {

// The value of a date macro ("@now", "@yesterday", "@todayStart", "@month",
// ...) at `now`, in UTC: dates in their text form, calendar parts as
// integers. None when `name` is not a macro.
std::optional<DbValue> DateMacroValue(std::string_view name, const DateTime& now);

}  // namespace orvell::filter
