#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "filesystem/file.h"

namespace orvell::filesystem {

// The longest original name kept, in bytes.
inline constexpr std::size_t kMaxOriginalNameBytes = 300;

// At most the last `max_bytes` bytes of `text`, starting on a UTF-8
// character boundary so that no character is split.
std::string_view Utf8Tail(std::string_view text, std::size_t max_bytes);
// At most the first `max_bytes` bytes of `text`, ending on a character boundary.
std::string_view Utf8Head(std::string_view text, std::size_t max_bytes);

// The storage name of an upload sent as `original_name`: a snake-case base,
// "_", 10 random characters and the cleaned extension. `head` (the first
// bytes of the content) gives the extension when the name has none.
std::string NormalizeName(std::string_view original_name, std::string_view head);

// An upload of the local file at `path` under the client's name
// `original_name` (the path's base name when empty).
Result<File> NewFileFromPath(const std::string& path, std::string_view original_name = {});
// An upload of bytes held in memory; empty bytes fail.
Result<File> NewFileFromBytes(std::string bytes, std::string_view name);

}  // namespace orvell::filesystem
