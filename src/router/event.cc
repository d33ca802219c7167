/*
 * Implements the per-request object that handlers work with: it splits the target into path and
 * query, reads the body and the client address, and writes the response. The constructor fills
 * path and query through SetTarget, and the query then feeds both the field reduction in JSON and
 * the values merged in BindBody. The response helpers keep one order: header fields, then
 * WriteHeader, then body bytes. Plain errors are turned into ApiError on the way out. The
 * key/value store has its own mutex, while the other members are used without a lock.
 */
#include "router/event.h"

#include <arpa/inet.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <boost/json/parse.hpp>

#include "router/media_type.h"

namespace orvell::router {

Event::Event(http::Request& request, http::ResponseWriter& response) : request_(request), response_(&response) {
  std::string_view target = request.target;
  size_t question = target.find('?');
  // Only the first "?" splits the target: "/a?x=1?y" gives the path "/a" and the query "x=1?y".
  // Without one, substr(0, npos) takes the whole target as the path.
  SetTarget(std::string(target.substr(0, question)),
            question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1)));
}

Event::~Event() = default;

// An event without a next function ends the chain with success, so the last handler may call this
// as well.
HandlerResult Event::Next() {
  if (!next_) return {};
  return next_();
}

// Replaces the raw path, raw query, decoded path and parsed query together, so that the accessors
// keep describing one target. Path values set earlier are not touched.
void Event::SetTarget(std::string raw_path, std::string raw_query) {
  raw_path_ = std::move(raw_path);
  raw_query_ = std::move(raw_query);
  query_ = ParseQuery(raw_query_);
  // The shortcut also needs the leading slash, because the slow way below puts a "/" before each
  // segment and the two must agree on that form.
  if (raw_path_.starts_with('/') && raw_path_.find('%') == std::string::npos) {
    path_ = raw_path_;  // nothing to decode: the decoded path is the raw one
    return;
  }
  auto segments = SplitPath(raw_path_);
  path_.clear();
  if (segments) {
    for (const auto& segment : *segments) {
      path_ += '/';
      path_ += segment;
    }
  } else {
    // A path that SplitPath rejects is kept as it was sent, so Path() does not come back empty
    // because of a failed split.
    path_ = raw_path_;
  }
}

// The view points into the stored string and holds only until that value is set again or the list
// changes. An unknown name and an empty value look the same to the caller.
std::string_view Event::PathValue(std::string_view name) const {
  for (const auto& [key, value] : path_values_) {
    if (key == name) return value;
  }
  return {};
}

// Overwrites in place, which keeps names unique; PathValue stops at the first match and would
// otherwise return the older value.
void Event::SetPathValue(std::string_view name, std::string_view value) {
  for (auto& [key, existing] : path_values_) {
    if (key == name) {
      existing = std::string(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::string(value));
}

// An empty list takes the new one whole, without looking for duplicates, so the names passed in
// must already be distinct. Otherwise values are merged: {id: 1} with {id: 2, x: 3} becomes {id:
// 2, x: 3}.
void Event::SetPathValues(PathValues values) {
  if (path_values_.empty()) {
    path_values_ = std::move(values);
    return;
  }
  for (const auto& [name, value] : values) SetPathValue(name, value);
}

// Returns a copy made under the lock, so the caller can use it after another thread replaces the
// entry. A missing key gives an empty std::any, to be tested with has_value().
std::any Event::Get(std::string_view key) const {
  std::lock_guard lock(store_mu_);
  for (const auto& [name, value] : store_) {
    if (name == key) return value;
  }
  return {};
}

void Event::Set(std::string_view key, std::any value) {
  std::lock_guard lock(store_mu_);
  for (auto& [name, existing] : store_) {
    if (name == key) {
      existing = std::move(value);
      return;
    }
  }
  store_.emplace_back(std::string(key), std::move(value));
}

// The map is a snapshot; changing it does not change the store.
std::unordered_map<std::string, std::any> Event::GetAll() const {
  std::lock_guard lock(store_mu_);
  return {store_.begin(), store_.end()};
}

// Set takes store_mu_ for each key, so this method must not hold it: std::mutex is not recursive.
// Other threads can run between two keys, and keys absent from `values` stay in the store.
void Event::SetAll(std::unordered_map<std::string, std::any> values) {
  for (auto& [key, value] : values) Set(key, std::move(value));
}

// Has to run before WriteHeader, which is why the helpers call it first.
void Event::SetDefaultContentType(std::string_view content_type) {
  if (!response_->header().Has("Content-Type")) response_->header().Set("Content-Type", content_type);
}

HandlerResult Event::JSON(int status, const boost::json::value& data) {
  SetDefaultContentType("application/json");
  std::string_view fields = FirstValue(query_, "fields");
  // Only 2xx bodies are reduced, so an error body keeps its full form whatever "fields" asks for.
  if (!fields.empty() && status >= 200 && status < 300 && field_picker_) {
    // Picking comes before WriteHeader, so a failed pick can still be answered with an error
    // status.
    auto picked = field_picker_(data, fields);
    if (!picked) return std::unexpected(ApiError(picked.error()));
    response_->WriteHeader(status);
    if (auto r = response_->Write(EncodeJson(*picked)); !r) return std::unexpected(ApiError(r.error()));
    return {};
  }
  response_->WriteHeader(status);
  if (auto r = response_->Write(EncodeJson(data)); !r) return std::unexpected(ApiError(r.error()));
  return {};
}

HandlerResult Event::EncodedJSON(int status, std::string encoded) {
  // The same condition as in JSON, checked first so that text is parsed only when a reduction will
  // really happen.
  if (!FirstValue(query_, "fields").empty() && status >= 200 && status < 300 && field_picker_) {
    boost::system::error_code error;
    boost::json::value data = boost::json::parse(encoded, error);
    if (error) return std::unexpected(ApiError(orvell::Error("parse encoded response: " + error.message())));
    // JSON checks the condition again, picks the fields and encodes the result anew.
    return JSON(status, data);
  }
  SetDefaultContentType("application/json");
  response_->WriteHeader(status);
  // EncodeJson ends its text with a newline; adding it here gives both ways of sending JSON the
  // same ending.
  encoded += '\n';
  if (auto r = response_->WriteOwned(std::move(encoded)); !r) return std::unexpected(ApiError(r.error()));
  return {};
}

// The XML declaration is put in front here, so `encoded` must not bring its own.
HandlerResult Event::XML(int status, std::string_view encoded) {
  SetDefaultContentType("application/xml; charset=utf-8");
  response_->WriteHeader(status);
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  body += encoded;
  if (auto r = response_->Write(body); !r) return std::unexpected(ApiError(r.error()));
  return {};
}

HandlerResult Event::String(int status, std::string_view text) {
  return Blob(status, "text/plain; charset=utf-8", text);
}

HandlerResult Event::HTML(int status, std::string_view text) { return Blob(status, "text/html; charset=utf-8", text); }

HandlerResult Event::Blob(int status, std::string_view content_type, std::string_view bytes) {
  SetDefaultContentType(content_type);
  response_->WriteHeader(status);
  if (auto r = response_->Write(bytes); !r) return std::unexpected(ApiError(r.error()));
  return {};
}

// Reads and writes one buffer at a time, so memory use does not grow with the length of the body.
// `read` must not report more bytes than the size it was given, as that count is used directly as
// the length of the view.
HandlerResult Event::Stream(int status, std::string_view content_type,
                            const std::function<Result<size_t>(char*, size_t)>& read) {
  response_->header().Set("Content-Type", content_type);
  response_->WriteHeader(status);
  std::string buffer(32 * 1024, '\0');
  for (;;) {
    auto n = read(buffer.data(), buffer.size());
    // The status has already gone to the writer here, so a read error in mid-stream is returned
    // after part of the response may have been written.
    if (!n) return std::unexpected(ApiError(n.error()));
    if (*n == 0) return {};
    if (auto r = response_->Write(std::string_view(buffer.data(), *n)); !r) return std::unexpected(ApiError(r.error()));
  }
}

HandlerResult Event::NoContent(int status) {
  response_->WriteHeader(status);
  return {};
}

HandlerResult Event::Redirect(int status, std::string_view url) {
  // The range is checked before Location is set, so a refused call leaves the response headers
  // unchanged.
  if (status < 300 || status > 399) return std::unexpected(NewApiError(500, "Invalid redirect status code"));
  response_->header().Set("Location", url);
  response_->WriteHeader(status);
  return {};
}

void Event::SetCookie(const Cookie& cookie) {
  // Drops the characters that would end the header line or begin another attribute: the value
  // "a;b" is sent as "ab".
  auto clean = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c != '\r' && c != '\n' && c != ';') out += c;
    }
    return out;
  };
  std::string line = clean(cookie.name) + "=";
  std::string value = clean(cookie.value);
  // A value with a space or comma is sent in double quotes, so "a b" keeps its space.
  bool quote = value.find_first_of(" ,") != std::string::npos;
  line += quote ? "\"" + value + "\"" : value;
  if (!cookie.path.empty()) line += "; Path=" + clean(cookie.path);
  if (!cookie.domain.empty()) line += "; Domain=" + clean(cookie.domain);
  // Rounding down to whole seconds matters for the format: with a finer time point, %S would print
  // a fraction, which an HTTP date does not have.
  if (cookie.expires) {
    line += fmt::format("; Expires={:%a, %d %b %Y %H:%M:%S} GMT",
                        std::chrono::floor<std::chrono::seconds>(*cookie.expires));
  }
  if (cookie.max_age > 0) line += fmt::format("; Max-Age={}", cookie.max_age);
  if (cookie.max_age < 0) line += "; Max-Age=0";
  if (cookie.http_only) line += "; HttpOnly";
  if (cookie.secure) line += "; Secure";
  if (!cookie.same_site.empty()) line += "; SameSite=" + clean(cookie.same_site);
  // Add rather than Set, so that a second cookie does not replace the first.
  response_->header().Add("Set-Cookie", line);
}

namespace {

// A dotted IPv4 address already in its shortest form: four numbers up to 255
// without leading zeros. The usual peer address, taken as it is.
bool IsCanonicalIPv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    // At most three digits were read, so `value` cannot exceed 999 and cannot overflow.
    size_t digits = i - start;
    // "0" passes, while "01" fails for its leading zero and "256" for its size.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    if (++parts == 4) return i == text.size();
    if (i == text.size() || text[i] != '.') return false;
    ++i;
  }
}

}  // namespace

// Gives equal addresses equal text, so results can be compared as strings. What the quick IPv4
// test refuses goes through inet_pton, first as IPv4 and then as IPv6.
std::string CanonicalIP(std::string_view text) {
  if (IsCanonicalIPv4(text)) return std::string(text);
  std::string ip(text);
  // Brackets go before the zone is cut, since the zone stands inside them: "[fe80::1%eth0]"
  // becomes "fe80::1%eth0" and then "fe80::1".
  if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  if (size_t zone = ip.find('%'); zone != std::string::npos) ip.resize(zone);
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &v4, out, sizeof out);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    // IPv4-mapped addresses read as the IPv4 address they carry.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped, kMapped + 12, v6.s6_addr)) {
      return fmt::format("{}.{}.{}.{}", v6.s6_addr[12], v6.s6_addr[13], v6.s6_addr[14], v6.s6_addr[15]);
    }
    std::string out;
    // Each group is written with all four digits and no "::", so "::1" becomes
    // "0000:0000:0000:0000:0000:0000:0000:0001".
    for (int i = 0; i < 8; ++i) {
      if (i > 0) out += ':';
      out += fmt::format("{:02x}{:02x}", v6.s6_addr[2 * i], v6.s6_addr[2 * i + 1]);
    }
    return out;
  }
  return {};
}

// Text that is not an IP address is returned as it stands instead of being lost.
std::string Event::RemoteIP() const {
  std::string ip = CanonicalIP(request_.remote_ip);
  return ip.empty() ? request_.remote_ip : ip;
}

std::string Event::RealIP(const std::vector<std::string>& trusted_headers, bool use_leftmost_ip) const {
  for (const auto& name : trusted_headers) {
    auto values = request_.headers.Values(name);
    if (values.empty()) continue;
    std::string_view last = values.back();
    std::vector<std::string_view> entries;
    size_t start = 0;
    // With "<=" a trailing comma yields one last empty entry and an empty header yields a single
    // one; CanonicalIP turns both down.
    while (start <= last.size()) {
      size_t comma = last.find(',', start);
      entries.push_back(last.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    auto trimmed = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    if (use_leftmost_ip) {
      for (auto entry : entries) {
        if (auto ip = CanonicalIP(trimmed(entry)); !ip.empty()) return ip;
      }
    } else {
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (auto ip = CanonicalIP(trimmed(*it)); !ip.empty()) return ip;
      }
    }
  }
  return RemoteIP();
}

// The pointer refers to the event's own member and must not outlive the event. Only a successful
// parse is stored, so after a failure the next call tries again.
Result<const MultipartForm*> Event::MultipartFormData() {
  if (multipart_) return &*multipart_;
  MediaType media;
  if (!ParseMediaType(request_.headers.Get("Content-Type"), media) || media.type != "multipart/form-data") {
    return Fail("request Content-Type isn't multipart/form-data");
  }
  std::string_view boundary = media.Param("boundary");
  if (boundary.empty()) return Fail("no multipart boundary param in Content-Type");
  auto form = ParseMultipart(*request_.body, boundary, 16 << 20, temp_files_);
  if (!form) return Fail(form.error());
  multipart_ = std::move(*form);
  return &*multipart_;
}

// Returns copies of the matching entries, in the order the form holds them.
Result<std::vector<UploadedFile>> Event::FindUploadedFiles(std::string_view key) {
  auto form = MultipartFormData();
  if (!form) return Fail(form.error());
  std::vector<UploadedFile> found;
  for (const auto& file : (*form)->files) {
    if (file.field == key) found.push_back(file);
  }
  if (found.empty()) return Fail("http: no such file");
  return found;
}

HandlerResult Event::BindBody(boost::json::object& dst) {
  // A declared length of zero succeeds and leaves `dst` as it was, before the Content-Type is
  // looked at.
  if (request_.content_length == 0) return {};
  MediaType media;
  ParseMediaType(request_.headers.Get("Content-Type"), media);
  const std::string& type = media.type;

  if (type.starts_with("application/json")) {
    // Rewinding first reads the body from its start even if someone has read it already. Rewinding
    // again before the error check leaves it ready for a later reader on both outcomes.
    request_.body->Rewind();
    auto text = request_.body->ReadAll();
    request_.body->Rewind();
    if (!text) return std::unexpected(ApiError(text.error()));
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(*text, ec);
    if (ec) return std::unexpected(ApiError(orvell::Error(fmt::format("decode json body: {}", ec.message()))));
    // A JSON null counts as nothing to bind, unlike other values that are not objects.
    if (parsed.is_null()) return {};
    if (!parsed.is_object()) {
      return std::unexpected(ApiError(orvell::Error("decode json body: expected a JSON object")));
    }
    // Members are replaced at the top level only: {"a":{"y":2}} over {"a":{"x":1},"b":3} leaves
    // {"a":{"y":2},"b":3}.
    for (auto& [key, value] : parsed.get_object()) dst[key] = std::move(value);
    return {};
  }

  FormValues values;
  if (type == "multipart/form-data") {
    auto form = MultipartFormData();
    if (!form) return std::unexpected(ApiError(form.error().Wrap("parse multipart form")));
    values = (*form)->values;
  } else if (type == "application/x-www-form-urlencoded") {
    request_.body->Rewind();
    auto text = request_.body->ReadAll();
    request_.body->Rewind();
    if (!text) return std::unexpected(ApiError(text.error()));
    std::string problem;
    values = ParseQuery(*text, &problem);
    if (!problem.empty()) return std::unexpected(ApiError(orvell::Error("parse form: " + problem)));
  } else {
    return std::unexpected(NewBadRequestError("Unsupported Content-Type"));
  }
  // Query values go after the body's, an order UnmarshalForm sees when a name occurs in both. JSON
  // bodies have returned by now and take nothing from the query.
  values.insert(values.end(), query_.begin(), query_.end());
  if (auto r = UnmarshalForm(values, dst); !r) return std::unexpected(ApiError(r.error()));
  return {};
}

ApiError Event::BadRequestError(std::string_view message, const boost::json::value& data) const {
  return NewBadRequestError(message, data);
}
ApiError Event::UnauthorizedError(std::string_view message, const boost::json::value& data) const {
  return NewUnauthorizedError(message, data);
}
ApiError Event::ForbiddenError(std::string_view message, const boost::json::value& data) const {
  return NewForbiddenError(message, data);
}
ApiError Event::NotFoundError(std::string_view message, const boost::json::value& data) const {
  return NewNotFoundError(message, data);
}
ApiError Event::TooManyRequestsError(std::string_view message, const boost::json::value& data) const {
  return NewTooManyRequestsError(message, data);
}
ApiError Event::InternalServerError(std::string_view message, const boost::json::value& data) const {
  return NewInternalServerError(message, data);
}
// Inside Event the name Error means this method, which is why the code above writes orvell::Error
// for the error type.
ApiError Event::Error(int status, std::string_view message, const boost::json::value& data) const {
  return NewApiError(status, message, data);
}

// Browsers read a Location such as "//host" or "/\host" as another host. Collapsing the leading
// run keeps the target on this one: "/\/x/y" becomes "/x/y", and "//" alone becomes "/". A single
// leading slash is left alone.
std::string SafeRedirectPath(std::string_view path) {
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() > 1 && is_slash(path[0]) && is_slash(path[1])) {
    size_t start = 0;
    while (start < path.size() && is_slash(path[start])) ++start;
    return "/" + std::string(path.substr(start));
  }
  return std::string(path);
}

}  // namespace orvell::router
