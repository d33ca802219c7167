#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvell::filesystem {

// The sandboxing policy and caching of every served stored file.
inline constexpr std::string_view kServeContentSecurityPolicy =
    "default-src 'none'; media-src 'self'; style-src 'unsafe-inline'; sandbox";
inline constexpr std::string_view kServeCacheControl = "max-age=2592000, stale-while-revalidate=86400";

// The headers that serving the object `key` under the file name `name` sets
// (each only when the response has none yet), in order: Content-Disposition
// ("attachment" when `download`, else "inline" for the media types browsers
// show safely), Content-Type (the stored type unless the key's extension
// names a fixed one), Content-Security-Policy and Cache-Control.
std::vector<std::pair<std::string, std::string>> ServeHeaders(std::string_view key, std::string_view stored_type,
                                                              std::string_view name, bool download);

}  // namespace orvell::filesystem
