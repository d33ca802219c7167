#pragma once

namespace orvell::middlewares {

// Ids and priorities of the request middlewares; lower priorities run first.
inline constexpr const char* kCorsId = "klCors";
inline constexpr int kCorsPriority = -1041;
inline constexpr const char* kPanicRecoverId = "klPanicRecover";
inline constexpr int kPanicRecoverPriority = -1030;
inline constexpr const char* kLoadAuthTokenId = "klLoadAuthToken";
inline constexpr int kLoadAuthTokenPriority = -1020;
inline constexpr const char* kSuperuserIPsWhitelistId = "klSuperuserIPsWhitelist";
inline constexpr int kSuperuserIPsWhitelistPriority = -1015;
inline constexpr const char* kSecurityHeadersId = "klSecurityHeaders";
inline constexpr int kSecurityHeadersPriority = -1010;
inline constexpr const char* kRateLimitId = "klRateLimit";
inline constexpr int kRateLimitPriority = -1000;
inline constexpr const char* kBodyLimitId = "klBodyLimit";
inline constexpr int kBodyLimitPriority = -990;
inline constexpr const char* kGzipId = "klGzip";
inline constexpr int kGzipPriority = 0;

// The body limit of every route that sets none of its own: 32 MiB.
inline constexpr long long kDefaultMaxBodySize = 32LL << 20;

}  // namespace orvell::middlewares
