#include "router/api_error.h"

#include <boost/json/serialize.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "httpserver/status_text.h"
#include "validation/errors.h"

namespace orvell::router {
namespace {

constexpr std::string_view kBadRequest = "Something went wrong while processing your request.";
constexpr std::string_view kNotFound = "The requested resource wasn't found.";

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

boost::json::object ApiError::ToJson() const {
  boost::json::object body;
  body["data"] = data_;
  body["message"] = message_;
  body["status"] = status_;
  return body;
}

std::string Sentence(std::string_view text) {
  std::string sentence(Trim(text));
  if (sentence.empty()) return sentence;
  if (sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  char last = sentence.back();
  if (last != '.' && last != '!' && last != '?') sentence += '.';
  return sentence;
}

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
      safe[key] = SafeErrorData(value);
      continue;
    }
    safe[key] = boost::json::object{{"code", "validation_invalid_value"}, {"message", "Invalid value."}};
  }
  return safe;
}

ApiError NewApiError(int status, std::string_view message, const boost::json::value& data, std::optional<Error> raw) {
  std::string text = message.empty() ? std::string(http::StatusText(status)) : std::string(message);
  return ApiError(status, std::string(Trim(Sentence(text))), SafeErrorData(data), std::move(raw));
}

ApiError NewApiError(int status, std::string_view message, const Error& raw) {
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
  return WithDefault(500, message, kBadRequest, data);
}

namespace {

struct ApiErrorDetail : ErrorDetail {
  explicit ApiErrorDetail(ApiError error) : api_error(std::move(error)) {}
  ApiError api_error;
};

}  // namespace

Error AsError(const ApiError& api_error) {
  std::string text = api_error.raw() ? api_error.raw()->message() : api_error.message();
  return Error(std::move(text), std::make_shared<ApiErrorDetail>(api_error));
}

ApiError ToApiError(const Error& error) {
  if (const auto* carried = error.As<ApiErrorDetail>()) return carried->api_error;
  const std::string& text = error.message();
  constexpr std::string_view kNoRows = "no rows in result set";
  bool no_rows = text.size() >= kNoRows.size() && text.compare(text.size() - kNoRows.size(), kNoRows.size(), kNoRows) == 0;
  if (no_rows || error.os_code() == ENOENT) {
    return ApiError(404, std::string(kNotFound), {}, error);
  }
  return ApiError(400, std::string(kBadRequest), {}, error);
}

namespace {

// Printable ASCII that is copied as it is.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain bytes, the bulk of most texts, go in one copy.
    size_t run = i;
    while (run < text.size() && kPlainBytes[static_cast<unsigned char>(text[run])]) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copy valid sequences, replace invalid bytes by U+FFFD.
    size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    bool valid = length >= 2 && c <= 0xf4 && i + length <= text.size();
    uint32_t code = valid ? (c & (0xff >> (length + 1))) : 0;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3f);
    }
    if (valid) {
      static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = code >= kMin[length] && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    }
    if (!valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      out += code == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  double magnitude = std::fabs(value);
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, end);
  if (exponent) {
    // "1e-07" -> "1e-7", as the usual JSON encoders print it.
    size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
  }
  out += text;
}

void AppendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += std::to_string(value.get_int64()); break;
    case boost::json::kind::uint64: out += std::to_string(value.get_uint64()); break;
    case boost::json::kind::double_: AppendDouble(out, value.get_double()); break;
    case boost::json::kind::string: AppendString(out, value.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, item);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        AppendValue(out, member);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string EncodeJson(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  out += '\n';
  return out;
}

}  // namespace orvell::router
