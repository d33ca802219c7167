/*
 * Works with media types: finds the file extension for one, detects one from leading bytes through
 * libmagic, and checks a detected one against an allow list. All three pass types through Essence,
 * so parameters, letter case and outer spaces do not affect a match. A result of DetectMimeType is
 * already in that bare form and can go straight to the other two functions.
 */
#include "filesystem/mime_types.h"

#include <magic.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace orvell::filesystem {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes from 0x80 up become where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The bare type: parameters and surrounding spaces dropped, lower-cased.
std::string Essence(std::string_view type) {
  // Without a ";" find returns npos and substr keeps the whole text. For example "Image/PNG ; q=1"
  // is cut to "Image/PNG ", trimmed and lowered to "image/png".
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  return Lower(type);
}

// Names must be in lower case, since they are compared with the output of Essence. Several types
// may share one extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kExtensions{{
    {"image/png", ".png"},         {"image/jpeg", ".jpg"},         {"image/gif", ".gif"},
    {"image/webp", ".webp"},       {"image/bmp", ".bmp"},          {"image/x-icon", ".ico"},
    {"image/svg+xml", ".svg"},     {"image/tiff", ".tiff"},        {"image/avif", ".avif"},
    {"application/pdf", ".pdf"},   {"application/zip", ".zip"},    {"application/gzip", ".gz"},
    {"application/x-gzip", ".gz"}, {"application/json", ".json"},  {"application/xml", ".xml"},
    {"text/xml", ".xml"},          {"text/plain", ".txt"},         {"text/html", ".html"},
    {"text/css", ".css"},          {"text/javascript", ".js"},     {"text/csv", ".csv"},
    {"audio/mpeg", ".mp3"},        {"audio/wave", ".wav"},         {"audio/wav", ".wav"},
    {"audio/ogg", ".ogg"},         {"video/mp4", ".mp4"},          {"video/webm", ".webm"},
    {"video/quicktime", ".mov"},   {"font/woff", ".woff"},         {"font/woff2", ".woff2"},
    {"font/ttf", ".ttf"},          {"application/wasm", ".wasm"},
}};

// Types that name the same format.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAliases{{
    {"image/jpeg", "image/jpg"},
    {"image/jpeg", "image/pjpeg"},
    {"application/pdf", "application/x-pdf"},
    {"audio/wav", "audio/x-wav"},
    {"audio/wav", "audio/wave"},
    {"image/x-icon", "image/vnd.microsoft.icon"},
    {"application/gzip", "application/x-gzip"},
    {"text/xml", "application/xml"},
}};

bool SameOrAlias(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Aliases match in both directions but through a single row: "image/jpg" equals "image/jpeg"
  // whichever side it is on, while two aliases of "image/jpeg" are not linked to each other.
  return std::any_of(kAliases.begin(), kAliases.end(), [&](const auto& alias) {
    return (alias.first == a && alias.second == b) || (alias.first == b && alias.second == a);
  });
}

struct MagicCloser {
  void operator()(magic_set* cookie) const { magic_close(cookie); }
};

}  // namespace

std::string ExtensionForType(std::string_view type) {
  std::string essence = Essence(type);
  for (const auto& [name, extension] : kExtensions) {
    if (name == essence) return std::string(extension);
  }
  return "";
}

Result<std::string> DetectMimeType(std::string_view head) {
  // A cookie per call: libmagic cookies are not safe to share between threads.
  std::unique_ptr<magic_set, MagicCloser> cookie(magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS));
  if (!cookie) return Fail("libmagic: cannot open");
  // A null path makes libmagic load its default database.
  if (magic_load(cookie.get(), nullptr) != 0) return Fail(std::string("libmagic: ") + magic_error(cookie.get()));
  const char* type = magic_buffer(cookie.get(), head.data(), head.size());
  if (type == nullptr) return Fail(std::string("libmagic: ") + magic_error(cookie.get()));
  // The text behind the pointer belongs to the cookie, so it is copied into a string here, before
  // the cookie is closed on return.
  return Essence(type);
}

bool MimeTypeAllowed(std::string_view detected, const std::vector<std::string>& allowed) {
  std::string type = Essence(detected);
  // An empty list allows nothing. An entry "text/plain" accepts "text/csv" but not
  // "application/json", which lacks the "text/" prefix.
  for (const auto& entry : allowed) {
    std::string wanted = Essence(entry);
    if (SameOrAlias(type, wanted)) return true;
    if (wanted == "application/octet-stream") return true;
    if (wanted == "text/plain" && type.starts_with("text/")) return true;
  }
  return false;
}

}  // namespace orvell::filesystem
