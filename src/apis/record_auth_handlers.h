#pragma once

#include "apis/record_auth_response.h"
#include "apis/request_event.h"
#include "validation/errors.h"
#include "router/router.h"

namespace orvell {

// The login handlers of the auth routes, one file per method.
router::HandlerResult AuthWithPassword(AuthRoutesState& state, RequestEvent& event);
router::HandlerResult RequestOtp(AuthRoutesState& state, RequestEvent& event);
router::HandlerResult AuthWithOtp(AuthRoutesState& state, RequestEvent& event);

// A text member of a bound body: "" when absent or null, nullopt when it is
// not a text.
std::optional<std::string> TextMember(const boost::json::object& body, std::string_view name);

// 400 "An error occurred while validating the submitted data." with `errors`.
router::ApiError ValidationFailure(validation::Errors errors);

}  // namespace orvell
