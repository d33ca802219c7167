/*
 * Builds and checks compact signed tokens of three dot-separated Base64url parts. Creation
 * serialises the claims, joins them to a fixed header and appends a MAC over that joined text.
 * Both parsing functions go through the same split and the same time checks, and differ only in
 * whether the MAC is recomputed and compared in between. Failures come back as error results, and
 * no state is kept between calls.
 */
#include "security/jwt.h"

#include <chrono>
#include <limits>
#include <optional>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "security/crypto.h"

namespace orvell::security {

namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A numeric claim as whole seconds; nullopt when absent, an error text when
// it is not a number.
Result<std::optional<int64_t>> TimeClaim(const boost::json::object& claims, std::string_view name) {
  const auto* value = claims.if_contains(name);
  if (value == nullptr) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64()) return static_cast<int64_t>(value->get_uint64());
  // The fraction is dropped: 1700000000.9 counts as 1700000000.
  if (value->is_double()) return static_cast<int64_t>(value->get_double());
  return Fail("token has an invalid " + std::string(name) + " claim");
}

// Absent claims are skipped, and there is no leeway for clock differences. With now = 100, an
// "exp" of 100 has already expired, while an "nbf" or "iat" of 100 passes.
Result<void> CheckTimeClaims(const boost::json::object& claims) {
  int64_t now = NowUnix();
  auto exp = TimeClaim(claims, "exp");
  if (!exp) return Fail(exp.error());
  if (*exp && now >= **exp) return Fail("token is expired");
  auto nbf = TimeClaim(claims, "nbf");
  if (!nbf) return Fail(nbf.error());
  if (*nbf && now < **nbf) return Fail("token is not valid yet");
  auto iat = TimeClaim(claims, "iat");
  if (!iat) return Fail(iat.error());
  if (*iat && now < **iat) return Fail("token used before issued");
  return {};
}

// The two views point into the token given to Split, so its text must outlive them; the claims are
// owned.
struct Parts {
  std::string_view signing_input;  // header.payload
  std::string_view signature;
  boost::json::object claims;
};

Result<Parts> Split(std::string_view token) {
  auto first = token.find('.');
  // A missing first dot carries npos over into `second`, so the one test below rejects too few
  // dots as well as too many.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return Fail("token is malformed");
  }
  auto header = Base64UrlDecodeNoPad(token.substr(0, first));
  auto payload = Base64UrlDecodeNoPad(token.substr(first + 1, second - first - 1));
  if (!header || !payload) return Fail("token is malformed");
  boost::system::error_code ec;
  boost::json::value header_json = boost::json::parse(*header, ec);
  if (ec || !header_json.is_object()) return Fail("token is malformed");
  const auto* alg = header_json.as_object().if_contains("alg");
  if (alg == nullptr || !alg->is_string() || alg->get_string() != "HS256") return Fail("token signing method is invalid");
  boost::json::value claims = boost::json::parse(*payload, ec);
  if (ec || !claims.is_object()) return Fail("token is malformed");
  // For "a.b.c" the dots are at 1 and 3, giving the signing input "a.b" and the signature "c",
  // still encoded.
  return Parts{token.substr(0, second), token.substr(second + 1), std::move(claims.as_object())};
}

}  // namespace

Result<std::string> NewJWT(const boost::json::object& payload, std::string_view key, int64_t duration_seconds) {
  boost::json::object claims;
  // A lifetime too long to add stays at the latest representable time
  // instead of wrapping around into the past.
  int64_t now = NowUnix();
  // Subtracting `now` from the maximum keeps the comparison itself from overflowing.
  claims["exp"] = duration_seconds > std::numeric_limits<int64_t>::max() - now ? std::numeric_limits<int64_t>::max()
                                                                                : now + duration_seconds;
  // Copied after "exp" is set, so that a payload "exp" overwrites the computed one.
  for (const auto& [name, value] : payload) claims[name] = value;
  std::string input = Base64UrlEncodeNoPad(kHeader) + "." + Base64UrlEncodeNoPad(boost::json::serialize(claims));
  std::string signature = Base64UrlEncodeNoPad(HmacSha256Raw(input, key));
  return input + "." + signature;
}

Result<boost::json::object> ParseJWT(std::string_view token, std::string_view key) {
  auto parts = Split(token);
  if (!parts) return Fail(parts.error());
  // The MAC covers the encoded text as received, so the claims needn't be serialised again to the
  // same bytes. The comparison is between encoded forms, so a padded signature fails.
  std::string expected = Base64UrlEncodeNoPad(HmacSha256Raw(parts->signing_input, key));
  if (!Equal(expected, parts->signature)) return Fail("token signature is invalid");
  if (auto timed = CheckTimeClaims(parts->claims); !timed) return Fail(timed.error());
  return std::move(parts->claims);
}

Result<boost::json::object> ParseUnverifiedJWT(std::string_view token) {
  auto parts = Split(token);
  if (!parts) return Fail(parts.error());
  if (auto timed = CheckTimeClaims(parts->claims); !timed) return Fail(timed.error());
  return std::move(parts->claims);
}

}  // namespace orvell::security
