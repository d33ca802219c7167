/*
 * Tests single values against rules and reports a failure as a code, a message template and
 * parameters. The text rules for length, lists and formats let empty text pass, so a mandatory
 * field needs Required as well. The LooksLike predicates have no such exception and reject empty
 * text; the Is rules add it around them. Length and RuneLength differ only in what they count and
 * share LengthCheck. Placeholders stay in the message here and are filled when
 * FieldError::Rendered runs.
 */
#include "validation/rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/url/parse.hpp>
#include <re2/re2.h>

namespace orvell::validation {
namespace {

// Whole numbers are kept as integers so that messages and JSON show "10", not "1E1".
boost::json::value NumberParam(double value) {
  // 10.0 equals its integer cast and is stored as 10; 2.5 is cut to 2, differs, and stays a
  // double.
  if (value == static_cast<double>(static_cast<std::int64_t>(value))) return static_cast<std::int64_t>(value);
  return value;
}

// Placeholder names in `message` must match keys in `params`, or they stay in the rendered text.
FieldError Make(const char* code, const char* message, boost::json::object params = {}) {
  return FieldError{code, message, std::move(params)};
}

Check RequiredError() { return Make("validation_required", "cannot be blank"); }

Check LengthCheck(std::size_t length, std::size_t min, std::size_t max) {
  // With both bounds 0 everything passes here, so min == max below means a real exact length.
  // Length 3 with min 5 and max 0 ends as too short.
  if ((min == 0 || length >= min) && (max == 0 || length <= max)) return std::nullopt;
  // Both bounds are stored even if one is 0, so the parameters can show a 0 for an open side.
  boost::json::object params{{"min", min}, {"max", max}};
  if (min == max) return Make("validation_length_invalid", "the length must be exactly {{.min}}", params);
  if (min == 0) return Make("validation_length_too_long", "the length must be no more than {{.max}}", params);
  if (max == 0) return Make("validation_length_too_short", "the length must be no less than {{.min}}", params);
  return Make("validation_length_out_of_range", "the length must be between {{.min}} and {{.max}}", params);
}

// Built on first use and then shared; matching does not change an RE2, so threads can use it
// together. Each label after the @ has 1 to 63 characters and starts and ends with a letter or
// digit. No dot is required, so a@b passes.
const RE2& EmailPattern() {
  static const RE2 pattern(
      R"(^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$)");
  return pattern;
}

// Labels follow the same 1 to 63 rule in either case. A single label such as localhost passes, a
// trailing dot does not.
const RE2& DomainPattern() {
  static const RE2 pattern(R"(^(?i)(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)*[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$)");
  return pattern;
}

// The # is optional: fff and #a1b2c3 pass, #ffff does not.
const RE2& HexColorPattern() {
  static const RE2 pattern(R"(^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$)");
  return pattern;
}

}  // namespace

std::size_t CountCodePoints(std::string_view text) {
  // Skips UTF-8 continuation bytes (binary 10xxxxxx), so the two bytes C3 A9 count as one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Check Required(std::string_view text) { return text.empty() ? RequiredError() : std::nullopt; }
Check Required(double number) { return number == 0 ? RequiredError() : std::nullopt; }
Check Required(bool flag) { return flag ? std::nullopt : RequiredError(); }
Check RequiredList(std::size_t size) { return size == 0 ? RequiredError() : std::nullopt; }
// The explicit Check gives both branches one type; std::nullopt and FieldError have none in
// common.
Check Empty(std::string_view text) { return text.empty() ? std::nullopt : Check(Make("validation_empty", "must be blank")); }
Check Empty(bool flag) { return flag ? Check(Make("validation_empty", "must be blank")) : std::nullopt; }

Check Length(std::string_view text, std::size_t min, std::size_t max) {
  if (text.empty()) return std::nullopt;
  return LengthCheck(text.size(), min, max);
}

Check RuneLength(std::string_view text, std::size_t min, std::size_t max) {
  if (text.empty()) return std::nullopt;
  return LengthCheck(CountCodePoints(text), min, max);
}

Check In(std::string_view text, const std::vector<std::string>& allowed) {
  if (text.empty() || std::find(allowed.begin(), allowed.end(), text) != allowed.end()) return std::nullopt;
  return Make("validation_in_invalid", "must be a valid value");
}

Check NotIn(std::string_view text, const std::vector<std::string>& refused) {
  if (text.empty() || std::find(refused.begin(), refused.end(), text) == refused.end()) return std::nullopt;
  return Make("validation_not_in_invalid", "must not be in list");
}

Check Match(std::string_view text, std::string_view pattern) {
  if (text.empty()) return std::nullopt;
  // Compiled on every call because the pattern comes from the caller; Quiet keeps a bad pattern
  // out of the log.
  RE2 re(pattern, RE2::Quiet);
  // A match anywhere in the text is enough: the pattern b accepts abc, so a pattern for the whole
  // text needs ^ and $.
  if (re.ok() && RE2::PartialMatch(text, re)) return std::nullopt;
  return Make("validation_match_invalid", "must be in a valid format");
}

// Unlike the text rules, this has no exception for zero: 0 fails against a threshold of 1. A value
// equal to the threshold passes unless `exclusive` is set, and NaN fails because its comparisons
// are false.
Check Min(double value, double threshold, bool exclusive) {
  if (exclusive ? value > threshold : value >= threshold) return std::nullopt;
  boost::json::object params{{"threshold", NumberParam(threshold)}};
  if (exclusive) return Make("validation_min_greater_than_required", "must be greater than {{.threshold}}", params);
  return Make("validation_min_greater_equal_than_required", "must be no less than {{.threshold}}", params);
}

Check Max(double value, double threshold, bool exclusive) {
  if (exclusive ? value < threshold : value <= threshold) return std::nullopt;
  boost::json::object params{{"threshold", NumberParam(threshold)}};
  if (exclusive) return Make("validation_max_less_than_required", "must be less than {{.threshold}}", params);
  return Make("validation_max_less_equal_than_required", "must be no greater than {{.threshold}}", params);
}

bool LooksLikeEmail(std::string_view text) {
  return text.size() <= 254 && RE2::FullMatch(text, EmailPattern());
}

bool LooksLikeAbsoluteUrl(std::string_view text) {
  auto url = boost::urls::parse_absolute_uri(text);
  return url && !url->scheme().empty() && url->has_authority() && !url->encoded_host().empty();
}

bool LooksLikeDomain(std::string_view text) {
  return !text.empty() && text.size() <= 253 && RE2::FullMatch(text, DomainPattern());
}

bool LooksLikeIp(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise; 16 bytes hold the larger,
  // IPv6 result.
  std::string copy(text);
  unsigned char buffer[16];
  return inet_pton(AF_INET, copy.c_str(), buffer) == 1 || inet_pton(AF_INET6, copy.c_str(), buffer) == 1;
}

Check IsEmail(std::string_view text) {
  if (text.empty() || LooksLikeEmail(text)) return std::nullopt;
  return Make("validation_is_email", "must be a valid email address");
}

Check IsUrl(std::string_view text) {
  if (text.empty() || LooksLikeAbsoluteUrl(text)) return std::nullopt;
  return Make("validation_is_url", "must be a valid URL");
}

Check IsHost(std::string_view text) {
  // An IPv6 address such as ::1 passes only through the IP test, since the domain pattern has no
  // colon.
  if (text.empty() || LooksLikeIp(text) || LooksLikeDomain(text)) return std::nullopt;
  return Make("validation_is_host", "must be a valid IP address or DNS name");
}

Check IsHexColor(std::string_view text) {
  if (text.empty() || RE2::FullMatch(text, HexColorPattern())) return std::nullopt;
  return Make("validation_is_hex_color", "must be a valid hexadecimal color code");
}

Check IsDomain(std::string_view text) {
  if (text.empty() || LooksLikeDomain(text)) return std::nullopt;
  // Uses the same code and message as Match, so clients see both failures alike.
  return Make("validation_match_invalid", "must be in a valid format");
}

}  // namespace orvell::validation
