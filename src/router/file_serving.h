#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "router/event.h"

namespace orvell::router {

// The Content-Type for a file name by its extension ("application/octet-stream" when unknown).
std::string_view ContentTypeByName(std::string_view name);

// Parses an HTTP date ("Mon, 02 Jan 2006 15:04:05 GMT").
std::optional<std::time_t> ParseHttpDate(std::string_view text);
std::string FormatHttpDate(std::time_t time);

// Cleans a relative slash path like a file-tree name: "." and ".." resolved
// where possible (leading ".." kept), repeated slashes collapsed, "" -> ".".
std::string CleanRelativePath(std::string_view path);

// Reads up to `size` bytes at `offset` into `buffer` (0 at the end).
using ReadAt = std::function<Result<size_t>(uint64_t offset, char* buffer, size_t size)>;

// Streams content of `size` bytes last modified at `modified` with the
// conditional (If-Modified-Since, If-Unmodified-Since) and single-range
// handling of static files (206, 416, Last-Modified, Accept-Ranges).
// Content-Type comes from `name` unless the response has one.
HandlerResult ServeContent(Event& event, std::string_view name, std::time_t modified, uint64_t size,
                           const ReadAt& read_at);

// The static file action: serves the path value "path" from the tree at
// `root`; with `index_fallback` missing files serve "index.html" (for
// single-page applications). Directories without a trailing slash, files
// with one and ".../index.html" are redirected (301) to their canonical URL.
HandlerResult ServeStatic(Event& event, const std::filesystem::path& root, bool index_fallback);

}  // namespace orvell::router
