#pragma once

#include <memory>
#include <optional>

#include <boost/json/object.hpp>

#include "collections/collection.h"
#include "router/request_info.h"

namespace orvell::resolver {

// The authenticated requester: its collection and its record's public map
// with every field visible (hidden fields and the email included), so that
// rules can read them through "@request.auth.*".
struct AuthData {
  std::shared_ptr<const collections::Collection> collection;
  boost::json::object fields;
};

// What rules and filters read through "@request.*".
struct RequestData {
  router::RequestInfo info;
  std::optional<AuthData> auth;
};

}  // namespace orvell::resolver
