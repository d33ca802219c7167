/*
 * Turns a request path into a static file response. ServeStatic cleans the path value, falls back
 * to the index page or redirects where needed, and hands the name to Event::FileFS, which opens
 * the file and takes its size and time from the open descriptor. ServeContent then checks the date
 * conditions, picks the whole file or one range, and copies the bytes through a read callback.
 * Headers have to be complete before WriteHeader, and failures found before that point are
 * returned as an ApiError for the caller to answer.
 */
#include "router/file_serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "base/unique_fd.h"
#include "router/media_type.h"

namespace orvell::router {
namespace {

ApiError FileNotFound() { return NewNotFoundError("File not found"); }

// Holds a zero-based start and a length, not an end, so the copy loop can count down from it
// directly.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

// kNone means "serve the whole file", not an error; only kUnsatisfiable leads to a 416.
enum class RangeOutcome { kNone, kOne, kUnsatisfiable };

// Accepts plain decimal digits filling the whole text; a sign, a trailing character or a value
// beyond 64 bits fails.
bool ParseNumber(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Understands one "bytes=a-b", "bytes=a-" or "bytes=-n" range; several ranges
// or a malformed header are ignored and the whole file is served.
RangeOutcome ParseRange(std::string_view header, uint64_t size, ByteRange& range) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeOutcome::kNone;
  std::string_view spec = header.substr(kPrefix.size());
  if (spec.find(',') != std::string_view::npos) return RangeOutcome::kNone;
  while (!spec.empty() && spec.front() == ' ') spec.remove_prefix(1);
  while (!spec.empty() && spec.back() == ' ') spec.remove_suffix(1);
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeOutcome::kNone;
  std::string_view first = spec.substr(0, dash);
  std::string_view last = spec.substr(dash + 1);
  if (first.empty()) {
    uint64_t suffix = 0;
    if (!ParseNumber(last, suffix)) return RangeOutcome::kNone;
    // No last bytes exist to send when zero are asked for or the file is empty.
    if (suffix == 0 || size == 0) return RangeOutcome::kUnsatisfiable;
    // A suffix longer than the file means all of it. With size 1000, "bytes=-200" gives start 800,
    // length 200, and "bytes=-5000" gives start 0, length 1000.
    suffix = std::min(suffix, size);
    range = {size - suffix, suffix};
    return RangeOutcome::kOne;
  }
  uint64_t start = 0;
  if (!ParseNumber(first, start)) return RangeOutcome::kNone;
  // Also catches every start on an empty file, so size - 1 below cannot wrap around.
  if (start >= size) return RangeOutcome::kUnsatisfiable;
  uint64_t end = size - 1;
  if (!last.empty()) {
    if (!ParseNumber(last, end) || end < start) return RangeOutcome::kNone;
    // An end past the file is cut to the last byte: with size 1000, "bytes=900-2000" becomes start
    // 900, length 100.
    end = std::min(end, size - 1);
  }
  range = {start, end - start + 1};
  return RangeOutcome::kOne;
}

}  // namespace

std::string_view ContentTypeByName(std::string_view name) {
  // Only the text after the last dot counts, in any letter case: "LOGO.PNG" is image/png, while
  // "a.tar.gz" looks up "gz" and gets the default.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = ToLower(name.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"},          {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},   {"svg", "image/svg+xml"},
      {"png", "image/png"},                 {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},               {"gif", "image/gif"},
      {"webp", "image/webp"},               {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},              {"ttf", "font/ttf"},
      {"otf", "font/otf"},                  {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},           {"zip", "application/zip"},
      {"mp4", "video/mp4"},                 {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},                {"wav", "audio/wav"},
  };
  for (const auto& [key, type] : kTypes) {
    if (key == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string copy(text);
  std::tm tm{};
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // Text left over after "GMT" makes the date invalid, and callers treat an invalid date as an
  // absent condition.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

std::string FormatHttpDate(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

// Keeps a stack of segments where ".." removes the previous one, or stays if there is none to
// remove. "a/b//../c" gives "a/c" and "a/../../b" gives "../b", so an escape shows up only at the
// front.
std::string CleanRelativePath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (parts.empty()) return ".";
  std::string clean;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean += parts[i];
  }
  return clean;
}

HandlerResult Event::FileFS(const std::filesystem::path& root, std::string_view name) {
  // Names are confined to the tree: cleaning as an absolute path drops every "..".
  std::string relative = CleanPath("/" + std::string(name)).substr(1);
  if (!relative.empty() && relative.back() == '/') relative.pop_back();
  std::filesystem::path full = relative.empty() ? root : root / relative;

  UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(FileNotFound());
  struct stat info {};
  // Asking the descriptor, not the path, ties type, size and time to the file actually read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileNotFound());
  std::string served_name = full.filename().string();
  if (S_ISDIR(info.st_mode)) {
    // The lookup runs relative to the directory already open, before reset replaces its
    // descriptor.
    fd.reset(::openat(fd.get(), "index.html", O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return std::unexpected(FileNotFound());
    }
    served_name = "index.html";
  } else if (!S_ISREG(info.st_mode)) {
    return std::unexpected(FileNotFound());
  }

  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The callback borrows the descriptor; fd owns it and stays in scope until ServeContent has
  // returned.
  int raw_fd = fd.get();
  return ServeContent(*this, served_name, info.st_mtim.tv_sec, size,
                      [raw_fd](uint64_t offset, char* buffer, size_t length) -> Result<size_t> {
                        for (;;) {
                          ssize_t n = ::pread(raw_fd, buffer, length, static_cast<off_t>(offset));
                          if (n >= 0) return static_cast<size_t>(n);
                          if (errno != EINTR) return FailErrno(errno);
                        }
                      });
}

HandlerResult ServeContent(Event& event, std::string_view name, std::time_t modified, uint64_t size,
                           const ReadAt& read_at) {
  auto& response = event.response();
  auto& headers = response.header();
  const auto& request_headers = event.request().headers;

  // Modification times are compared in whole seconds, the precision of HTTP dates.
  if (auto since = ParseHttpDate(request_headers.Get("If-Unmodified-Since")); since && modified > *since) {
    response.WriteHeader(412);
    return {};
  }
  const std::string& method = event.request().method;
  if (method == "GET" || method == "HEAD") {
    if (auto since = ParseHttpDate(request_headers.Get("If-Modified-Since")); since && modified <= *since) {
      headers.Remove("Content-Type");
      headers.Remove("Content-Length");
      headers.Set("Last-Modified", FormatHttpDate(modified));
      response.WriteHeader(304);
      return {};
    }
  }

  if (!headers.Has("Content-Type")) headers.Set("Content-Type", ContentTypeByName(name));
  headers.Set("Last-Modified", FormatHttpDate(modified));
  headers.Set("Accept-Ranges", "bytes");

  ByteRange range{0, size};
  int status = 200;
  std::string_view range_header = request_headers.Get("Range");
  bool range_allowed = !range_header.empty();
  if (range_allowed && request_headers.Has("If-Range")) {
    auto if_range = ParseHttpDate(request_headers.Get("If-Range"));
    // The range counts only if the file has not changed since the If-Range date. A value that is
    // not a date, such as an entity tag, gives the full file with 200.
    range_allowed = if_range && modified <= *if_range;
  }
  if (range_allowed) {
    switch (ParseRange(range_header, size, range)) {
      case RangeOutcome::kNone:
        range = {0, size};
        break;
      case RangeOutcome::kOne:
        status = 206;
        // The end is inclusive: start 800 and length 200 of 1000 give "bytes 800-999/1000". A kOne
        // range has at least one byte, so the subtraction cannot wrap.
        headers.Set("Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size));
        break;
      case RangeOutcome::kUnsatisfiable:
        // The file's type must not label the error body that replaces it.
        headers.Remove("Content-Type");
        headers.Set("Content-Range", fmt::format("bytes */{}", size));
        return std::unexpected(NewApiError(416, "Requested range not satisfiable"));
    }
  }

  headers.Set("Content-Length", std::to_string(range.length));
  response.WriteHeader(status);
  // HEAD gets the same status and headers as GET, including the length, but no body.
  if (method == "HEAD") return {};
  std::string buffer(64 * 1024, '\0');
  uint64_t offset = range.start;
  uint64_t left = range.length;
  while (left > 0) {
    auto n = read_at(offset, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), left)));
    if (!n) return std::unexpected(ApiError(n.error()));
    // The file ended before the announced Content-Length, for example because it was truncated
    // during the copy; without this check the loop would never finish.
    if (*n == 0) return std::unexpected(ApiError(orvell::Error(fmt::format("read {}: short read", name))));
    if (auto r = response.Write(std::string_view(buffer.data(), *n)); !r) return std::unexpected(ApiError(r.error()));
    offset += *n;
    left -= *n;
  }
  return {};
}

HandlerResult ServeStatic(Event& event, const std::filesystem::path& root, bool index_fallback) {
  constexpr std::string_view kIndex = "index.html";
  if (!event.Get("__skipSuccessActivityLogger").has_value()) event.Set("__skipSuccessActivityLogger", true);

  std::string_view raw = event.PathValue("path");
  while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string name(raw);
  // Backslashes become separators first, so that ".." segments written with them are resolved too.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  name = CleanRelativePath(name);
  // After cleaning, a leading ".." is the only form a name leaving the root can take.
  if (name.starts_with("../") || name == "..") {
    if (index_fallback) return event.FileFS(root, kIndex);
    return std::unexpected(FileNotFound());
  }

  std::error_code ec;
  std::filesystem::path full = name == "." ? root : root / name;
  auto status = std::filesystem::status(full, ec);
  if (ec || !std::filesystem::exists(status)) {
    // The fallback comes before the redirects, so a single-page application's route keeps its URL.
    // A missing index itself goes straight to 404.
    if (index_fallback && name != kIndex) return event.FileFS(root, kIndex);
    return std::unexpected(FileNotFound());
  }
  const std::string& url_path = event.Path();
  bool is_dir = std::filesystem::is_directory(status);
  if (is_dir && !url_path.ends_with('/')) return event.Redirect(301, SafeRedirectPath(url_path + "/"));
  if (!is_dir && url_path.ends_with('/')) {
    std::string trimmed = url_path;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    // A URL made only of slashes trims to nothing and is served without a redirect.
    if (!trimmed.empty()) return event.Redirect(301, SafeRedirectPath(trimmed));
  }
  if (url_path.ends_with(kIndex)) {
    return event.Redirect(301, SafeRedirectPath(url_path.substr(0, url_path.size() - kIndex.size())));
  }

  auto served = event.FileFS(root, name);
  // Covers a directory that has no index.html and a file that vanished after the status check.
  // Other errors pass through, and a response already started is not begun again.
  if (!served && index_fallback && name != kIndex && served.error().status() == 404 && !event.Written()) {
    return event.FileFS(root, kIndex);
  }
  return served;
}

}  // namespace orvell::router
