#pragma once

#include <string>

#include "base/error.h"
#include "filesystem/types.h"

namespace orvell::filesystem {

// What the local driver keeps in an object's ".attrs" sidecar file.
struct Sidecar {
  std::string cache_control;
  std::string content_disposition;
  std::string content_encoding;
  std::string content_language;
  std::string content_type;
  Metadata metadata;
  std::string md5;  // raw digest bytes
};

// The sidecar's JSON text: the "user.*" header keys, "user.metadata" and
// "md5" (Base64 of the digest).
std::string EncodeSidecar(const Sidecar& sidecar);
Result<Sidecar> DecodeSidecar(std::string_view text);

// Reads the sidecar at `path`; a missing file gives content type
// "application/octet-stream" and nothing else.
Result<Sidecar> ReadSidecar(const std::string& path);
// Writes `sidecar` to `path` through a temporary file renamed onto it.
Result<void> WriteSidecar(const std::string& path, const Sidecar& sidecar);

}  // namespace orvell::filesystem
