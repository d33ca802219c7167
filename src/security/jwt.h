#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/error.h"

// Compact JSON Web Tokens signed with HMAC-SHA256 (header {"alg":"HS256",
// "typ":"JWT"}); no other algorithm is accepted.
namespace orvell::security {

// A token with `payload` and "exp" = now + `duration_seconds` (a payload
// "exp" wins), signed with `key`.
Result<std::string> NewJWT(const boost::json::object& payload, std::string_view key, int64_t duration_seconds);

// The claims of a token whose signature checks out against `key` and whose
// time claims hold ("exp" not passed, "nbf" reached, "iat" not in the future).
Result<boost::json::object> ParseJWT(std::string_view token, std::string_view key);

// The claims of a well-formed HS256 token whose time claims hold, without
// checking the signature (to find the key to check it with).
Result<boost::json::object> ParseUnverifiedJWT(std::string_view token);

}  // namespace orvell::security
