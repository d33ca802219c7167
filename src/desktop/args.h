#pragma once

// The argument conventions every subcommand shares. The argument list is
// everything after the program name, the subcommand word first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvell::desktop {

using Args = std::span<const std::string>;

// The argument right after the first one equal to `name`; none when the name
// is absent or is the last argument.
std::optional<std::string_view> OptionValue(Args args, std::string_view name);

// Whether any argument equals `name`.
bool HasFlag(Args args, std::string_view name);

// The arguments after the subcommand word, leaving out those that begin with
// "--" and, for the options in `value_options`, the argument after them too.
std::vector<std::string_view> Positionals(Args args,
                                          std::span<const std::string_view> value_options = {});

// A decimal integer with an optional sign, digits only otherwise, within the
// 64-bit signed range.
std::optional<std::int64_t> ParseInteger(std::string_view text);

// A floating-point number as the C library reads it in the C locale: no
// leading blanks and the whole text consumed ("12", "-3", "1e3", "0x1p4").
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace orvell::desktop
