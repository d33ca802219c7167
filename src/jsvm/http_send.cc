/*
 * Performs one blocking HTTP exchange with libcurl and returns the status, headers and body.
 * SendHttp turns the request into options on a fresh easy handle, and curl_easy_perform then feeds
 * the answer to OnHeader and OnBody. Both write through one Sink into the response and stop the
 * transfer when a size limit is passed, leaving a flag from which SendHttp makes the error text.
 */
#include "jsvm/http_send.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace orvell::jsvm {
namespace {

// Largest total size of the response headers kept (a redirect chain
// counts once per response).
constexpr size_t kMaxHeaderBytes = 1 << 20;

struct Sink {
  HttpResponse* response;
  size_t max_body;
  bool too_large = false;
  size_t header_bytes = 0;
  bool headers_too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  // The check comes before the append, so the body never grows past the limit: with max_body 10
  // and 8 bytes held, a chunk of 3 is refused whole, while a chunk of 2 still fits.
  if (sink->response->body.size() + n > sink->max_body) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->response->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    sink->response->headers.clear();  // a new response of a redirect chain
    sink->header_bytes = 0;
    return n;
  }
  sink->header_bytes += n;
  if (sink->header_bytes > kMaxHeaderBytes) {
    sink->headers_too_large = true;
    return 0;  // aborts the transfer
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the blank one that ends the headers, are passed over. They
  // still return n, since libcurl takes any other count as a failure.
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  sink->response->headers.emplace_back(CanonicalHeaderName(line.substr(0, colon)), std::string(value));
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    // The casts to unsigned char are needed because toupper and tolower are undefined for negative
    // values. For "x-API-key" the flag is set at the start and after each "-", which gives
    // "X-Api-Key".
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

Result<HttpResponse> SendHttp(const HttpRequest& request, size_t max_body) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail("http: cannot create a client");
  CURL* c = curl.get();
  HttpResponse response;
  Sink sink{&response, max_body};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // A line break would start another header line, and a colon in the name would move the point
    // where the value begins.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return Fail("http: invalid header " + name);
    }
    // libcurl sends a header with an empty value only when it is written as "Name;", as "Name:"
    // would remove the header instead.
    std::string line = CanonicalHeaderName(name) + (value.empty() ? ";" : ": " + value);
    // The list is released first because curl_slist_append returns the same head for a non-empty
    // list, and reset would otherwise free it.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Zero or a negative value becomes 120 seconds, since libcurl reads 0 as no time limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_seconds > 0 ? request.timeout_seconds : 120L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // A form takes precedence: when use_form is set, request.body is not sent.
  if (request.use_form) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      if (part.is_file && !part.path.empty()) {
        if (curl_mime_filedata(p, part.path.c_str()) != CURLE_OK) return Fail("http: cannot read " + part.path);
      } else {
        curl_mime_data(p, part.value.data(), part.value.size());
      }
      if (part.is_file) {
        // Set after curl_mime_filedata, which takes a file name from the path, so that file_name
        // replaces it.
        curl_mime_filename(p, part.file_name.c_str());
        curl_mime_type(p, "application/octet-stream");
      }
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
             request.method == "PATCH") {
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it hold zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // NOBODY tells libcurl not to wait for a body, which merely renaming the method to HEAD would
  // not do.
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  CURLcode done = curl_easy_perform(c);
  // The flags are tested before the result code, because a stopped callback gives only a general
  // write error. A status such as 404 is no failure here and is returned as a response.
  if (sink.too_large) {
    return Fail("http: the response body is larger than " + std::to_string(max_body) + " bytes");
  }
  if (sink.headers_too_large) {
    return Fail("http: the response headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes");
  }
  if (done != CURLE_OK) return Fail(std::string("http: ") + curl_easy_strerror(done));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace orvell::jsvm
