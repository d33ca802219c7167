#include "apis/record_email_support.h"

#include "apis/middlewares/rate_limit.h"
#include "apis/record_email_events.h"
#include "core/app.h"
#include "records/record_query.h"
#include "records/record_tokens.h"
#include "security/jwt.h"
#include "validation/rules.h"

namespace orvell {

std::vector<std::string> EventTags(const RecordEmailRequestEvent& event) {
  std::vector<std::string> tags;
  if (!event.collection) return tags;
  if (!event.collection->id().empty()) tags.push_back(event.collection->id());
  if (!event.collection->name.empty()) tags.push_back(event.collection->name);
  return tags;
}

namespace email_routes {
namespace {

validation::FieldError InvalidToken() { return {"validation_invalid_token", "Invalid or expired token.", {}}; }

validation::FieldError CollectionMismatch() {
  return {"validation_token_collection_mismatch", "The provided token is for different auth collection.", {}};
}

// The text claim `name` of `token`, read without checking the signature.
std::string UnverifiedClaim(const std::string& token, std::string_view name) {
  auto claims = security::ParseUnverifiedJWT(token);
  if (!claims) return "";
  const auto* value = claims->if_contains(name);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

std::expected<RecordPtr, validation::FieldError> RecordOfToken(App& app, const CollectionPtr& collection,
                                                               const std::string& token, std::string_view type) {
  auto record = FindAuthRecordByToken(app, token, {type});
  if (!record) return std::unexpected(InvalidToken());
  if ((*record)->collection()->id() != collection->id()) return std::unexpected(CollectionMismatch());
  return *record;
}

}  // namespace

std::expected<CollectionPtr, ApiError> AuthCollection(const Services& services, RequestEvent& event,
                                                      std::string_view route, std::string_view action) {
  auto collection = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!collection || !(*collection)->IsAuth()) {
    return std::unexpected(event.NotFoundError("Missing or invalid auth collection context."));
  }
  if (services.limiters) {
    auto limited = middlewares::CheckCollectionRateLimit(event, *services.limiters, **collection, kRoutePrefix,
                                                         {action}, route);
    if (!limited) return std::unexpected(limited.error());
  }
  return *collection;
}

std::expected<boost::json::object, ApiError> ReadBody(RequestEvent& event) {
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError("An error occurred while loading the submitted data.",
                                                      router::AsError(bound.error())));
  }
  return body;
}

std::optional<std::string> TextMember(const boost::json::object& body, std::string_view key) {
  const auto* value = body.if_contains(key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

bool CheckText(validation::Errors& errors, std::string_view key, const std::optional<std::string>& value,
               size_t min, size_t max, bool email) {
  validation::Check check;
  if (!value) {
    check = validation::FieldError{"validation_invalid_value", "Invalid value.", {}};
  } else {
    check = validation::Required(*value);
    if (!check) check = validation::Length(*value, min, max);
    if (!check && email) check = validation::IsEmail(*value);
  }
  if (check) errors.Set(std::string(key), *check);
  return !check;
}

ApiError ValidationFailed(validation::Errors errors) {
  return router::NewBadRequestError("An error occurred while validating the submitted data.",
                                    validation::ToError(std::move(errors)));
}

HandlerResult NoContentNoted(RequestEvent& event, std::string note) {
  if (auto written = event.NoContent(204); !written) return written;
  return std::unexpected(router::ToApiError(Error(std::move(note))));
}

std::expected<RecordPtr, validation::FieldError> CheckVerificationToken(App& app, const CollectionPtr& collection,
                                                                        const std::string& token) {
  std::string email = UnverifiedClaim(token, "email");
  if (email.empty()) return std::unexpected(validation::FieldError{"validation_invalid_token_claims",
                                                                   "Missing email token claim.", {}});
  auto record = RecordOfToken(app, collection, token, kTokenTypeVerification);
  if (!record) return record;
  if ((*record)->Email() != email) {
    return std::unexpected(validation::FieldError{"validation_token_email_mismatch",
                                                  "The record email doesn't match with the requested token claims.",
                                                  {}});
  }
  return record;
}

std::expected<RecordPtr, validation::FieldError> CheckPasswordResetToken(App& app, const CollectionPtr& collection,
                                                                         const std::string& token) {
  return RecordOfToken(app, collection, token, kTokenTypePasswordReset);
}

std::expected<EmailChangeClaim, validation::FieldError> CheckEmailChangeToken(App& app,
                                                                              const CollectionPtr& collection,
                                                                              const std::string& token) {
  std::string new_email = UnverifiedClaim(token, "newEmail");
  if (new_email.empty()) {
    return std::unexpected(validation::FieldError{"validation_invalid_token_payload",
                                                  "Invalid token payload - newEmail must be set.", {}});
  }
  auto record = RecordOfToken(app, collection, token, kTokenTypeEmailChange);
  if (!record) return std::unexpected(record.error());
  if (auto taken = FindAuthRecordByEmail(app, collection, new_email); taken) {
    return std::unexpected(
        validation::FieldError{"validation_invalid_token_email", "The new email address is invalid.", {}});
  }
  return EmailChangeClaim{*record, new_email};
}

}  // namespace email_routes
}  // namespace orvell
