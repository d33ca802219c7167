#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "validation/errors.h"

// The standard rules with their codes and messages. Each returns the failure,
// or nothing when the value passes. Length and format rules skip empty values;
// "required" rejects the zero value of its type.
namespace orvell::validation {

using Check = std::optional<FieldError>;

Check Required(std::string_view text);
Check Required(double number);
Check Required(bool flag);
Check RequiredList(std::size_t size);
// The value must be empty ("must be blank").
Check Empty(std::string_view text);
Check Empty(bool flag);

// Byte length within [min, max]; 0 means "no bound" on that side.
Check Length(std::string_view text, std::size_t min, std::size_t max);
// The same, counting Unicode code points.
Check RuneLength(std::string_view text, std::size_t min, std::size_t max);

Check In(std::string_view text, const std::vector<std::string>& allowed);
Check NotIn(std::string_view text, const std::vector<std::string>& refused);
// `pattern` is an RE2 expression; an invalid pattern never matches.
Check Match(std::string_view text, std::string_view pattern);

// Numeric thresholds; `exclusive` turns >= / <= into > / <.
Check Min(double value, double threshold, bool exclusive = false);
Check Max(double value, double threshold, bool exclusive = false);

Check IsEmail(std::string_view text);
Check IsUrl(std::string_view text);
Check IsHost(std::string_view text);
Check IsHexColor(std::string_view text);
Check IsDomain(std::string_view text);

// Plain predicates behind the format rules, for callers with their own codes.
bool LooksLikeEmail(std::string_view text);
bool LooksLikeAbsoluteUrl(std::string_view text);
bool LooksLikeDomain(std::string_view text);
bool LooksLikeIp(std::string_view text);

// Number of Unicode code points in UTF-8 text (invalid bytes count one each).
std::size_t CountCodePoints(std::string_view text);

}  // namespace orvell::validation
