/*
 * Collects an event's query, headers, body, method and context into one RequestInfo, which ToJson
 * then lays out as a single JSON object. BuildRequestInfo fills the struct step by step and gives
 * up with the binding error if the body cannot be bound.
 */
#include "router/request_info.h"

#include <any>

namespace orvell::router {
namespace {

// Bytes from 0x80 up count as word characters, so multi-byte UTF-8 sequences are never split.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string InfoContext(const Event& event) {
  std::any value = event.Get("infoContext");
  if (const auto* text = std::any_cast<std::string>(&value); text != nullptr && !text->empty()) return *text;
  if (const auto* text = std::any_cast<const char*>(&value); text != nullptr && **text != '\0') return *text;
  return "default";
}

boost::json::object RequestInfo::ToJson(const boost::json::value& auth) const {
  boost::json::object json;
  json["query"] = query;
  json["headers"] = headers;
  json["body"] = body;
  json["auth"] = auth;
  json["method"] = method;
  json["context"] = context;
  return json;
}

std::string SnakeCase(std::string_view text) {
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    // Words are runs of word characters other than "_".
    while (i < text.size() && !IsWordChar(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    if (start == i) continue;
    std::string_view word = text.substr(start, i - start);
    if (!result.empty()) result += '_';
    for (size_t k = 0; k < word.size(); ++k) {
      // An underscore goes in only where an uppercase letter follows a character that is not
      // uppercase, so "userID2Name" becomes "user_id2_name" while "XMLHttp" stays one word,
      // "xmlhttp".
      if (IsUpper(word[k]) && k > 0 && !IsUpper(word[k - 1])) result += '_';
      result += word[k];
    }
  }
  for (char& c : result) {
    if (IsUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::expected<RequestInfo, ApiError> BuildRequestInfo(Event& event) {
  RequestInfo info;
  info.context = InfoContext(event);
  info.method = event.request().method;
  for (const auto& [key, value] : event.Query()) {
    if (!info.query.contains(key)) info.query[key] = value;
  }
  for (const auto& [name, value] : event.request().headers.fields()) {
    std::string key = SnakeCase(name);
    // Different names can share a key: "X-Token" and "X_Token" both give "x_token", and the
    // earlier one is kept.
    if (!info.headers.contains(key)) info.headers[key] = value;
  }
  if (auto bound = event.BindBody(info.body); !bound) return std::unexpected(bound.error());
  return info;
}

}  // namespace orvell::router
