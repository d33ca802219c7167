#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "router/api_error.h"
#include "router/event.h"

namespace orvell::router {

// The per-request data that access rules and scripts read. The
// authenticated record is the application's and is added by it.
struct RequestInfo {
  boost::json::object query;    // each query parameter's first value
  boost::json::object headers;  // each header's first value under a snake_case name
  boost::json::object body;     // the bound body
  std::string method;
  std::string context = "default";

  // {"query","headers","body","auth","method","context"} with `auth` as given.
  boost::json::object ToJson(const boost::json::value& auth = nullptr) const;
};

// "Content-Type" -> "content_type", "X-Token" -> "x_token".
std::string SnakeCase(std::string_view text);

// The context of `event`'s request info: the event store key "infoContext",
// or "default".
std::string InfoContext(const Event& event);

// Builds the request info of `event` (binding the body).
std::expected<RequestInfo, ApiError> BuildRequestInfo(Event& event);

}  // namespace orvell::router
