/*
 * Converts an object's attributes to and from JSON and keeps them in a file beside the object.
 * ReadSidecar and WriteSidecar handle the file and leave the format to DecodeSidecar and
 * EncodeSidecar, which must agree on the key names. Reading tolerates missing fields, and writing
 * replaces the file in one step.
 */
#include "filesystem/sidecar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <boost/json.hpp>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "filesystem/temp_file.h"
#include "security/crypto.h"

namespace orvell::filesystem {
namespace {

std::string StringOf(const boost::json::object& object, std::string_view key) {
  // A missing key and a value that is not a string both give an empty string, so callers cannot
  // tell them from a stored empty value.
  const auto* found = object.if_contains(key);
  if (found == nullptr || !found->is_string()) return {};
  return std::string(found->get_string());
}

}  // namespace

std::string EncodeSidecar(const Sidecar& sidecar) {
  boost::json::object metadata;
  for (const auto& [key, value] : sidecar.metadata) metadata[key] = value;
  boost::json::object object;
  object["user.cache_control"] = sidecar.cache_control;
  object["user.content_disposition"] = sidecar.content_disposition;
  object["user.content_encoding"] = sidecar.content_encoding;
  object["user.content_language"] = sidecar.content_language;
  object["user.content_type"] = sidecar.content_type;
  object["user.metadata"] = std::move(metadata);
  // JSON strings hold text, and raw digest bytes need not be valid UTF-8.
  object["md5"] = security::Base64Encode(sidecar.md5);
  return boost::json::serialize(object);
}

Result<Sidecar> DecodeSidecar(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(text, ec);
  if (ec || !parsed.is_object()) return Fail("invalid attributes file");
  const auto& object = parsed.get_object();
  Sidecar sidecar;
  sidecar.cache_control = StringOf(object, "user.cache_control");
  sidecar.content_disposition = StringOf(object, "user.content_disposition");
  sidecar.content_encoding = StringOf(object, "user.content_encoding");
  sidecar.content_language = StringOf(object, "user.content_language");
  sidecar.content_type = StringOf(object, "user.content_type");
  if (const auto* metadata = object.if_contains("user.metadata"); metadata && metadata->is_object()) {
    for (const auto& [key, value] : metadata->get_object()) {
      // Metadata entries that are not strings are dropped without failing the whole sidecar.
      if (value.is_string()) sidecar.metadata[std::string(key)] = std::string(value.get_string());
    }
  }
  // An absent digest leaves the field empty, but one that is present and does not decode makes the
  // sidecar invalid.
  if (std::string md5 = StringOf(object, "md5"); !md5.empty()) {
    auto decoded = security::Base64Decode(md5);
    if (!decoded) return Fail(decoded.error().Wrap("invalid attributes file"));
    sidecar.md5 = std::move(*decoded);
  }
  return sidecar;
}

Result<Sidecar> ReadSidecar(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a missing file gets the defaults; other open errors, such as denied permission, are
    // reported.
    if (errno == ENOENT) {
      Sidecar defaults;
      defaults.content_type = "application/octet-stream";
      return defaults;
    }
    return FailErrno(errno);
  }
  // Sidecars are small; anything near this size is not one of ours.
  auto text = ReadUpTo(fd.get(), 1 << 20);
  if (!text) return Fail(text.error());
  return DecodeSidecar(*text);
}

Result<void> WriteSidecar(const std::string& path, const Sidecar& sidecar) {
  // The temporary file sits beside the target because rename cannot cross file systems.
  auto temp = CreateTempBeside(path);
  if (!temp) return Fail(temp.error());
  auto written = WriteAll(temp->fd.get(), EncodeSidecar(sidecar));
  // Syncing before the rename keeps the final name from pointing at contents that have not yet
  // reached the disk.
  if (written && ::fsync(temp->fd.get()) != 0) written = FailErrno(errno);
  // The close runs even after a failure, but its error is reported only if nothing failed earlier.
  if (int closed = temp->fd.Close(); written && closed != 0) written = FailErrno(closed);
  if (written && ::rename(temp->path.c_str(), path.c_str()) != 0) written = FailErrno(errno);
  // The error was captured before this call, which may change errno.
  if (!written) ::unlink(temp->path.c_str());
  return written;
}

}  // namespace orvell::filesystem
