#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::router {

// The JSON error form of the whole API: {"data":{...},"message":"...","status":N}.
// The raw cause is kept for logs and never serialised.
class ApiError {
 public:
  ApiError() = default;
  // Takes `data` as it is; use NewApiError to filter untrusted data.
  ApiError(int status, std::string message, boost::json::object data = {}, std::optional<Error> raw = {})
      : status_(status), message_(std::move(message)), data_(std::move(data)), raw_(std::move(raw)) {}
  // Any other error becomes an API error by the conversion rules (ToApiError).
  ApiError(const Error& error);  // NOLINT: implicit on purpose, so `return std::unexpected(err)` works

  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const boost::json::object& data() const { return data_; }
  const std::optional<Error>& raw() const { return raw_; }

  // {"data":..., "message":..., "status":...}
  boost::json::object ToJson() const;

 private:
  int status_ = 400;
  std::string message_;
  boost::json::object data_;
  std::optional<Error> raw_;
};

// What handlers and middlewares return.
using HandlerResult = std::expected<void, ApiError>;

// A client message as a sentence: trimmed, first letter upper-cased and a
// final "." added unless it ends in ".", "!" or "?".
std::string Sentence(std::string_view text);

// The part of `raw` an error may reveal to clients: objects are kept as
// (nested) maps; an object member that carries both "code" and "message"
// texts becomes {"code","message" (as a sentence), "params" (when not
// empty)}; every other member becomes the generic invalid-value item. A
// value that is not an object yields an empty object.
boost::json::object SafeErrorData(const boost::json::value& raw);

// Message empty: the status's standard reason phrase (for 400 the API's
// default "Something went wrong while processing your request."). The message is turned
// into a sentence and `data` filtered by SafeErrorData.
ApiError NewApiError(int status, std::string_view message, const boost::json::value& data = nullptr,
                     std::optional<Error> raw = {});
// With an error as data: a validation error map it carries becomes `data`
// (filtered like any data); anything else reveals nothing. The error is kept
// as the raw cause.
ApiError NewApiError(int status, std::string_view message, const Error& raw);
ApiError NewBadRequestError(std::string_view message, const Error& raw);
ApiError NewBadRequestError(std::string_view message = {}, const boost::json::value& data = nullptr);
ApiError NewUnauthorizedError(std::string_view message = {}, const boost::json::value& data = nullptr);
ApiError NewForbiddenError(std::string_view message = {}, const boost::json::value& data = nullptr);
ApiError NewNotFoundError(std::string_view message = {}, const boost::json::value& data = nullptr);
ApiError NewTooManyRequestsError(std::string_view message = {}, const boost::json::value& data = nullptr);
ApiError NewInternalServerError(std::string_view message = {}, const boost::json::value& data = nullptr);

// An API error carried as an Error through layers that return plain errors
// (hook handlers); ToApiError gives it back unchanged.
Error AsError(const ApiError& api_error);

// Whether `error` is, or wraps, an API error carried by AsError.
bool CarriesApiError(const Error& error);

// API errors carried by AsError pass unchanged. "No rows" errors (message
// ending in "no rows in result set") and missing
// files (errno ENOENT) become 404 with the not-found message; anything else
// 400 with the bad-request message, keeping the error as the raw cause.
ApiError ToApiError(const Error& error);

// JSON text with "<", ">" and "&" escaped as \u003c, \u003e, \u0026 and a
// trailing newline, the form every JSON response uses.
std::string EncodeJson(const boost::json::value& value);

}  // namespace orvell::router
