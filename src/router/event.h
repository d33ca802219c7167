#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "httpserver/request.h"
#include "httpserver/response_writer.h"
#include "router/api_error.h"
#include "router/form_values.h"
#include "router/multipart.h"
#include "router/mux.h"

namespace orvell::router {

// Reduces JSON response data to the comma-separated "fields" of the request
// (the field picker lives with the record layer and is plugged in here).
using FieldPicker = std::function<Result<boost::json::value>(const boost::json::value& data, std::string_view fields)>;

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::system_clock::time_point> expires;
  int max_age = 0;  // > 0: Max-Age=n; < 0: Max-Age=0 (delete now); 0: none
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Lax", "Strict", "None" or empty
};

// The request's event: the request, the response and the helpers every
// handler uses, a per-request concurrent key/value store, and the link to the
// next handler of the chain. The application derives its RequestEvent from
// this class and adds its own members (application, auth record).
class Event {
 public:
  Event(http::Request& request, http::ResponseWriter& response);
  virtual ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  http::Request& request() { return request_; }
  const http::Request& request() const { return request_; }
  http::ResponseWriter& response() { return *response_; }
  // Replaces the writer the helpers write to (a compressing middleware puts
  // its own in front of the server's and restores the original afterwards).
  // `writer` must outlive its use here.
  void SetResponse(http::ResponseWriter& writer) { response_ = &writer; }

  // The chain: runs the next handler (success when there is none).
  HandlerResult Next();
  void SetNextFunc(std::function<HandlerResult()> next) { next_ = std::move(next); }

  // The request target's decoded path, raw (escaped) path and raw query.
  const std::string& Path() const { return path_; }
  const std::string& RawPath() const { return raw_path_; }
  const std::string& RawQuery() const { return raw_query_; }
  const FormValues& Query() const { return query_; }
  // The value of a path wildcard of the matched route ("" when none).
  std::string_view PathValue(std::string_view name) const;
  void SetPathValue(std::string_view name, std::string_view value);
  // Sets the wildcard values of the matched route (names are distinct).
  void SetPathValues(PathValues values);
  // Sets the target (used by the router before the chain runs).
  void SetTarget(std::string raw_path, std::string raw_query);

  // The per-request store, safe for concurrent use.
  std::any Get(std::string_view key) const;
  void Set(std::string_view key, std::any value);
  std::unordered_map<std::string, std::any> GetAll() const;
  void SetAll(std::unordered_map<std::string, std::any> values);

  void SetFieldPicker(FieldPicker picker) { field_picker_ = std::move(picker); }

  // Response helpers. Each sets Content-Type only when the handler has not
  // (Stream always does).
  HandlerResult JSON(int status, const boost::json::value& data);
  // The same for data already written by the response JSON appenders
  // (types/json_response_text.h), which spares building the value first. A
  // "fields" reduction parses it back.
  HandlerResult EncodedJSON(int status, std::string encoded);
  HandlerResult XML(int status, std::string_view encoded);
  HandlerResult String(int status, std::string_view text);
  HandlerResult HTML(int status, std::string_view text);
  HandlerResult Blob(int status, std::string_view content_type, std::string_view bytes);
  // Copies `read` (returns 0 at the end) to the response.
  HandlerResult Stream(int status, std::string_view content_type,
                       const std::function<Result<size_t>(char* buffer, size_t size)>& read);
  // Serves `name` of the read-only tree at `root` with ranges and
  // conditional requests; a directory serves its "index.html"; open
  // failures give 404 "File not found".
  HandlerResult FileFS(const std::filesystem::path& root, std::string_view name);
  HandlerResult NoContent(int status);
  HandlerResult Redirect(int status, std::string_view url);

  bool Written() const { return response_->Written(); }
  int Status() const { return response_->Status(); }
  Result<void> Flush() { return response_->Flush(); }
  bool IsTLS() const { return request_.tls; }
  void SetCookie(const Cookie& cookie);

  // The connection's remote IP in canonical form (IPv6 fully expanded).
  std::string RemoteIP() const;
  // The client IP from the first of `trusted_headers` that holds one (the
  // last value of the header split at ","; leftmost or rightmost valid
  // entry), else RemoteIP().
  std::string RealIP(const std::vector<std::string>& trusted_headers, bool use_leftmost_ip) const;

  // The files sent under `key` in a multipart body (parsed once). Fails with
  // "http: no such file" when there are none.
  Result<std::vector<UploadedFile>> FindUploadedFiles(std::string_view key);
  // The parsed multipart form, parsed on first use.
  Result<const MultipartForm*> MultipartFormData();

  // Binds the body into `dst` by its Content-Type: JSON, url-encoded and
  // multipart forms (form values followed by the URL query's values of the
  // same name; "@jsonPayload" members override). Unsupported types answer
  // 400 "Unsupported Content-Type".
  HandlerResult BindBody(boost::json::object& dst);

  // Error helpers with the defaults of the New...Error constructors.
  ApiError BadRequestError(std::string_view message = {}, const boost::json::value& data = nullptr) const;
  ApiError UnauthorizedError(std::string_view message = {}, const boost::json::value& data = nullptr) const;
  ApiError ForbiddenError(std::string_view message = {}, const boost::json::value& data = nullptr) const;
  ApiError NotFoundError(std::string_view message = {}, const boost::json::value& data = nullptr) const;
  ApiError TooManyRequestsError(std::string_view message = {}, const boost::json::value& data = nullptr) const;
  ApiError InternalServerError(std::string_view message = {}, const boost::json::value& data = nullptr) const;
  ApiError Error(int status, std::string_view message = {}, const boost::json::value& data = nullptr) const;

  // Temporary files of this request, removed when the event goes away.
  TempFiles& temp_files() { return temp_files_; }

 private:
  void SetDefaultContentType(std::string_view content_type);

  http::Request& request_;
  http::ResponseWriter* response_;
  std::function<HandlerResult()> next_;
  std::string path_;
  std::string raw_path_;
  std::string raw_query_;
  FormValues query_;
  PathValues path_values_;
  FieldPicker field_picker_;

  mutable std::mutex store_mu_;
  // A handful of keys per request: a list searched in order costs less
  // than hashing.
  std::vector<std::pair<std::string, std::any>> store_;

  TempFiles temp_files_;
  std::optional<MultipartForm> multipart_;
};

// The canonical text of an IP address (IPv6 fully expanded, IPv4 dotted), or
// empty when `text` is not an IP address.
std::string CanonicalIP(std::string_view text);

// `path` when it cannot lead to another host; a path of two or more
// characters beginning with two slashes or backslashes becomes "/" followed
// by the path without its leading slashes and backslashes.
std::string SafeRedirectPath(std::string_view path);

}  // namespace orvell::router
