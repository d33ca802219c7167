/*
 * Builds the response headers for a stored file from its key, stored type and display name. The
 * disposition comes from the download flag and the stored type, while the content type may be
 * replaced according to the key's extension. The policy and caching values are the same for every
 * file.
 */
#include "filesystem/serve_headers.h"

#include <algorithm>
#include <array>

namespace orvell::filesystem {
namespace {

// Compared as whole strings, so a stored type with different case or with parameters, such as
// "text/plain; charset=utf-8", is not found and the file is sent as an attachment.
constexpr std::array<std::string_view, 25> kInlineTypes = {
    "image/png",       "image/jpg",       "image/jpeg",      "image/gif",      "image/webp",
    "image/x-icon",    "image/bmp",       "video/webm",      "video/mp4",      "video/3gpp",
    "video/quicktime", "video/x-ms-wmv",  "audio/basic",     "audio/aiff",     "audio/mpeg",
    "audio/midi",      "audio/mp3",       "audio/wave",      "audio/wav",      "audio/x-wav",
    "audio/x-mpeg",    "audio/x-m4a",     "audio/aac",       "application/pdf", "application/x-pdf"};

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr ExtensionType kExtensionTypes[] = {
    {".svg", "image/svg+xml"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

// The text from the last "." after the last "/", or "".
std::string_view ExtensionOf(std::string_view key) {
  // Dots in folder names must not count: "v1.2/readme" has no extension, while "a/b.tar.gz" gives
  // ".gz". The result is a view into the key.
  std::size_t slash = key.rfind('/');
  std::string_view base = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ServeHeaders(std::string_view key, std::string_view stored_type,
                                                              std::string_view name, bool download) {
  std::string_view disposition = "attachment";
  if (!download && std::find(kInlineTypes.begin(), kInlineTypes.end(), stored_type) != kInlineTypes.end()) {
    disposition = "inline";
  }
  std::string_view type = stored_type;
  std::string_view extension = ExtensionOf(key);
  for (const auto& known : kExtensionTypes) {
    // The match is case-sensitive, so ".SVG" keeps the stored type. An empty extension matches no
    // entry.
    if (known.extension == extension) type = known.type;
  }
  return {
      {"Content-Disposition", std::string(disposition) + "; filename=" + std::string(name)},
      {"Content-Type", std::string(type)},
      {"Content-Security-Policy", std::string(kServeContentSecurityPolicy)},
      {"Cache-Control", std::string(kServeCacheControl)},
  };
}

}  // namespace orvell::filesystem
