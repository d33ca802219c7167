/*
 * Looks up options, flags and positional arguments in a command line and parses numbers strictly.
 * Names are compared whole, so "--port=80" does not count as "--port". The string views returned
 * point into the caller's arguments and must not outlive them. Both parsers return nullopt unless
 * the entire text is a number.
 */
#include "desktop/args.h"

#include <locale.h>
#include <stdlib.h>

#include <cctype>
#include <charconv>
#include <memory>

namespace orvell::desktop {

std::optional<std::string_view> OptionValue(Args args, std::string_view name) {
  for (std::size_t index = 0; index < args.size(); ++index) {
    if (args[index] != name) continue;
    // The first occurrence decides, and the next argument is taken as its value even if it starts
    // with "--".
    if (index + 1 < args.size()) return std::string_view(args[index + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

bool HasFlag(Args args, std::string_view name) {
  for (const std::string& arg : args) {
    if (arg == name) return true;
  }
  return false;
}

std::vector<std::string_view> Positionals(Args args, std::span<const std::string_view> value_options) {
  std::vector<std::string_view> positionals;
  // Starts at 1 to skip the program name. With "--port" among the value options, "app --port 80
  // file" gives only "file"; without it, "80" is positional too. A single dash does not mark an
  // option, so "-5" is kept.
  for (std::size_t index = 1; index < args.size(); ++index) {
    std::string_view arg = args[index];
    if (!arg.starts_with("--")) {
      positionals.push_back(arg);
      continue;
    }
    for (std::string_view option : value_options) {
      if (arg == option) {
        ++index;  // its value is not positional either
        break;
      }
    }
  }
  return positionals;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  // The loop above leaves only digits, so the error to expect here is a number beyond 64 bits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = INT64_MAX;
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // The magnitude 9223372036854775808 has no positive int64_t counterpart to negate, so
    // INT64_MIN is returned directly.
    return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

namespace {

struct LocaleDeleter {
  void operator()(locale_t locale) const { freelocale(locale); }
};

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
  // strtod skips leading white space, so it has to be refused beforehand.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // The "C" locale fixes the decimal point as "."; under the user's locale "1.5" could stop at the
  // point.
  std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter> c_locale(
      newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0)));
  if (!c_locale) return std::nullopt;
  std::string copy(text);  // strtod needs a terminated text
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, c_locale.get());
  // Trailing text leaves `end` short of the full length, as does a NUL inside the text.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace orvell::desktop
