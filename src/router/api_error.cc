/*
 * Builds the errors that API clients receive: a status, a message shaped as a sentence, and a data
 * map reduced to code and message entries. The named constructors pick a default message and pass
 * through the NewApiError overload that takes JSON data, where text and data are normalised.
 * AsError wraps an ApiError as the detail of a general Error, and ToApiError takes it out again or
 * derives a 404 or 400 from a plain Error.
 */
#include "router/api_error.h"

#include <boost/json/serialize.hpp>

#include <cerrno>

#include "httpserver/status_text.h"
#include "types/json_response_text.h"
#include "validation/errors.h"

namespace orvell::router {
namespace {

// ToApiError uses these two texts without passing them through Sentence, so they must already
// start with a capital and end with punctuation.
constexpr std::string_view kBadRequest = "Something went wrong while processing your request.";
constexpr std::string_view kNotFound = "The requested resource wasn't found.";

// The result is a view into `text` and must not outlive it; text of whitespace alone gives an
// empty view.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(start, end - start + 1);
}

ApiError WithDefault(int status, std::string_view message, std::string_view fallback, const boost::json::value& data) {
  return NewApiError(status, message.empty() ? fallback : message, data);
}

}  // namespace

ApiError::ApiError(const Error& error) : ApiError(ToApiError(error)) {}

// The raw error is left out, so its text does not reach the body from here.
boost::json::object ApiError::ToJson() const {
  boost::json::object body;
  body["data"] = data_;
  body["message"] = message_;
  body["status"] = status_;
  return body;
}

// "invalid id" becomes "Invalid id.", while "Done!" stays as it is. Only ASCII letters are
// capitalised, and blank text stays empty instead of turning into a lone period.
std::string Sentence(std::string_view text) {
  std::string sentence(Trim(text));
  if (sentence.empty()) return sentence;
  if (sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  char last = sentence.back();
  if (last != '.' && last != '!' && last != '?') sentence += '.';
  return sentence;
}

// Input that is not an object, null included, gives an empty map.
boost::json::object SafeErrorData(const boost::json::value& raw) {
  boost::json::object safe;
  const auto* object = raw.if_object();
  if (object == nullptr) return safe;
  for (const auto& [key, value] : *object) {
    const auto* member = value.if_object();
    if (member != nullptr) {
      const auto* code = member->if_contains("code");
      const auto* message = member->if_contains("message");
      if (code != nullptr && message != nullptr && code->is_string() && message->is_string()) {
        boost::json::object item;
        item["code"] = code->get_string();
        item["message"] = Sentence(message->get_string());
        if (const auto* params = member->if_contains("params");
            params != nullptr && params->is_object() && !params->get_object().empty()) {
          item["params"] = *params;
        }
        safe[key] = std::move(item);
        continue;
      }
      // An object without a string code and message is treated as a group of nested errors and
      // filtered by the same rules, which keeps its nesting.
      safe[key] = SafeErrorData(value);
      continue;
    }
    // A bare value is replaced by a generic entry, so {"title": "abc"} does not repeat "abc" to
    // the client.
    safe[key] = boost::json::object{{"code", "validation_invalid_value"}, {"message", "Invalid value."}};
  }
  return safe;
}

ApiError NewApiError(int status, std::string_view message, const boost::json::value& data, std::optional<Error> raw) {
  // An empty message takes the status's reason phrase, except for 400,
  // whose phrase ("Bad Request") says less than the API's own default.
  std::string text;
  if (!message.empty()) {
    text = message;
  } else if (status == 400) {
    text = kBadRequest;
  } else {
    text = http::StatusText(status);
  }
  return ApiError(status, std::string(Trim(Sentence(text))), SafeErrorData(data), std::move(raw));
}

ApiError NewApiError(int status, std::string_view message, const Error& raw) {
  // Stays null when `raw` carries no validation errors, which ends up as an empty data map.
  boost::json::value data = nullptr;
  if (const auto* errors = validation::AsErrors(raw)) data = errors->ToJson();
  return NewApiError(status, message, data, raw);
}

ApiError NewBadRequestError(std::string_view message, const Error& raw) {
  return NewApiError(400, message.empty() ? kBadRequest : message, raw);
}

ApiError NewBadRequestError(std::string_view message, const boost::json::value& data) {
  return WithDefault(400, message, kBadRequest, data);
}
ApiError NewUnauthorizedError(std::string_view message, const boost::json::value& data) {
  return WithDefault(401, message, "Missing or invalid authentication.", data);
}
ApiError NewForbiddenError(std::string_view message, const boost::json::value& data) {
  return WithDefault(403, message, "You are not allowed to perform this request.", data);
}
ApiError NewNotFoundError(std::string_view message, const boost::json::value& data) {
  return WithDefault(404, message, kNotFound, data);
}
ApiError NewTooManyRequestsError(std::string_view message, const boost::json::value& data) {
  return WithDefault(429, message, "Too Many Requests.", data);
}
ApiError NewInternalServerError(std::string_view message, const boost::json::value& data) {
  // Without this default, an empty message would become the reason phrase of status 500.
  return WithDefault(500, message, kBadRequest, data);
}

namespace {

// Error details are looked up by this type, which is local to this file, so wrapping and
// unwrapping must both stay here.
struct ApiErrorDetail : ErrorDetail {
  explicit ApiErrorDetail(ApiError error) : api_error(std::move(error)) {}
  ApiError api_error;
};

}  // namespace

Error AsError(const ApiError& api_error) {
  // The Error's text prefers the underlying cause; the client message remains available in the
  // detail.
  std::string text = api_error.raw() ? api_error.raw()->message() : api_error.message();
  return Error(std::move(text), std::make_shared<ApiErrorDetail>(api_error));
}

bool CarriesApiError(const Error& error) { return error.As<ApiErrorDetail>() != nullptr; }

ApiError ToApiError(const Error& error) {
  // Must come first: a carried 403 would otherwise be judged by its text and turn into a 400.
  if (const auto* carried = error.As<ApiErrorDetail>()) return carried->api_error;
  const std::string& text = error.message();
  constexpr std::string_view kNoRows = "no rows in result set";
  // Matches the end of the text, so a prefix such as "find: " is accepted. The size test keeps the
  // unsigned subtraction from wrapping on shorter texts.
  bool no_rows = text.size() >= kNoRows.size() && text.compare(text.size() - kNoRows.size(), kNoRows.size(), kNoRows) == 0;
  if (no_rows || error.os_code() == ENOENT) {
    return ApiError(404, std::string(kNotFound), {}, error);
  }
  return ApiError(400, std::string(kBadRequest), {}, error);
}

std::string EncodeJson(const boost::json::value& value) {
  std::string out;
  AppendJsonValue(out, value);
  out += '\n';
  return out;
}

}  // namespace orvell::router
