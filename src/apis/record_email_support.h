#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "records/record.h"
#include "router/router.h"
#include "validation/errors.h"

namespace orvell::email_routes {

using router::ApiError;
using router::HandlerResult;

// What the verification, password reset and e-mail change routes share.
struct Services {
  std::shared_ptr<middlewares::RateLimiters> limiters;  // null: no limits
};

inline constexpr std::string_view kRoutePrefix = "/api/collections/{collection}/";

// The path's auth collection, after its collection-aware rate limit
// `action` for the route `route`: 404 "Missing or invalid auth collection
// context." when it is not one.
std::expected<CollectionPtr, ApiError> AuthCollection(const Services& services, RequestEvent& event,
                                                      std::string_view route, std::string_view action);

// The request body: 400 "An error occurred while loading the submitted
// data." when it cannot be read.
std::expected<boost::json::object, ApiError> ReadBody(RequestEvent& event);

// The text member `key`: "" when absent or null, nullopt when not a text.
std::optional<std::string> TextMember(const boost::json::object& body, std::string_view key);

// Adds the first failing rule of a required text member of `min` to `max`
// bytes (and an e-mail address when `email`) to `errors`; true when it passed.
bool CheckText(validation::Errors& errors, std::string_view key, const std::optional<std::string>& value,
               size_t min, size_t max, bool email = false);

// 400 "An error occurred while validating the submitted data." with `errors`.
ApiError ValidationFailed(validation::Errors errors);

// Answers 204 and hands `note` back to be logged: what the client must not
// learn (an unknown address, a recent mail).
HandlerResult NoContentNoted(RequestEvent& event, std::string note);

// The token checks of the confirm routes: the record the token is for, or
// the field error of the `token` member.
std::expected<RecordPtr, validation::FieldError> CheckVerificationToken(App& app, const CollectionPtr& collection,
                                                                        const std::string& token);
std::expected<RecordPtr, validation::FieldError> CheckPasswordResetToken(App& app, const CollectionPtr& collection,
                                                                         const std::string& token);
struct EmailChangeClaim {
  RecordPtr record;
  std::string new_email;
};
std::expected<EmailChangeClaim, validation::FieldError> CheckEmailChangeToken(App& app,
                                                                              const CollectionPtr& collection,
                                                                              const std::string& token);

// The e-mail change routes (record_email_change_routes.cc).
void BindEmailChangeRoutes(router::RouterGroup<RequestEvent>& group, std::shared_ptr<Services> services);

}  // namespace orvell::email_routes
