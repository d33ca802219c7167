#pragma once

#include <optional>
#include <string_view>

namespace orvell::date_layouts {

// The instant a text denotes, as seconds since 1970-01-01 UTC plus nanoseconds.
struct Instant {
  int64_t seconds;
  int32_t nanos;
};

// Reads `text` in the reference-time layout notation ("2006-01-02 15:04:05",
// "Mon Jan _2 15:04:05 MST 2006", ...) against `layout`; the whole text must
// match. Without a numeric offset the text is read as UTC wall-clock time. A
// fraction of seconds is accepted after the seconds even where the layout has
// none.
std::optional<Instant> ParseLayout(std::string_view layout, std::string_view text);

// The storage form and then the lenient forms, in order.
std::optional<Instant> ParseStorageForm(std::string_view text);
std::optional<Instant> ParseLenient(std::string_view text);

}  // namespace orvell::date_layouts
