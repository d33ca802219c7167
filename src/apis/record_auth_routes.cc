#include "apis/record_auth_routes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "apis/auth_middlewares.h"
#include "apis/record_auth_handlers.h"
#include "apis/record_auth_response.h"
#include "apis/record_events.h"
#include "core/app.h"
#include "db/errors.h"
#include "records/record_query.h"
#include "records/record_tokens.h"
#include "security/jwt.h"

namespace orvell {

namespace {

using router::HandlerResult;

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

HandlerResult AuthMethods(AuthRoutesState& state, RequestEvent& event) {
  auto collection = AuthCollectionOf(state, event, {"listAuthMethods"}, "auth-methods");
  if (!collection) return std::unexpected(collection.error());
  const auto& options = (*collection)->auth;
  boost::json::array identity_fields;
  if (options.password_auth.enabled) {
    for (const auto& field : options.password_auth.identity_fields) identity_fields.emplace_back(field);
  }
  boost::json::object body;
  body["password"] = {{"identityFields", identity_fields}, {"enabled", options.password_auth.enabled}};
  // Provider entries need the provider clients of the OAuth2 login.
  body["oauth2"] = {{"providers", boost::json::array()}, {"enabled", options.oauth2.enabled}};
  body["mfa"] = {{"enabled", options.mfa.enabled}, {"duration", options.mfa.enabled ? options.mfa.duration : 0}};
  body["otp"] = {{"enabled", options.otp.enabled}, {"duration", options.otp.enabled ? options.otp.duration : 0}};
  if (options.oauth2.enabled) {
    body["authProviders"] = boost::json::array();
  } else {
    body["authProviders"] = nullptr;
  }
  body["usernamePassword"] =
      options.password_auth.enabled && Contains(options.password_auth.identity_fields, "username");
  body["emailPassword"] = options.password_auth.enabled && Contains(options.password_auth.identity_fields, "email");
  return event.JSON(200, body);
}

std::string PresentedToken(const RequestEvent& event) {
  std::string token(event.request().headers.Get("Authorization"));
  if (token.size() > 7) {
    std::string scheme = token.substr(0, 7);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "bearer ") token.erase(0, 7);
  }
  return token;
}

HandlerResult AuthRefresh(AuthRoutesState& state, RequestEvent& event) {
  auto collection = AuthCollectionOf(state, event, {"authRefresh"}, "auth-refresh");
  if (!collection) return std::unexpected(collection.error());
  if (!event.auth) return std::unexpected(event.NotFoundError("Missing auth record context."));
  RecordAuthRefreshRequestEvent refresh;
  refresh.request = &event;
  refresh.collection = event.auth->collection();
  refresh.record = event.auth;
  return TriggerRequestHook<RecordAuthRefreshRequestEvent>(
      event.app->Hooks().RecordAuthRefreshRequestHook(), refresh,
      [&state](RecordAuthRefreshRequestEvent& e) -> HandlerResult {
        std::string token = PresentedToken(*e.request);
        auto claims = security::ParseUnverifiedJWT(token);
        const auto* refreshable = claims ? claims->if_contains("refreshable") : nullptr;
        if (refreshable != nullptr && refreshable->is_bool() && refreshable->get_bool()) {
          auto fresh = NewAuthToken(*e.record);
          if (!fresh) return std::unexpected(router::NewApiError(500, "Failed to refresh auth token.", fresh.error()));
          token = std::move(*fresh);
        }
        return RespondAuth(state, *e.request, e.collection, e.record, std::move(token), "", "");
      });
}

// The "duration" of an impersonation body: whole seconds, at least 0 (none
// given: 0, the collection's auth token duration).
std::expected<int64_t, router::ApiError> DurationOf(const boost::json::object& body) {
  const auto* value = body.if_contains("duration");
  if (value == nullptr || value->is_null()) return 0;
  std::optional<int64_t> seconds;
  if (value->is_int64()) {
    seconds = value->get_int64();
  } else if (value->is_uint64()) {
    seconds = static_cast<int64_t>(std::min<uint64_t>(value->get_uint64(), INT64_MAX));
  } else if (value->is_double() && std::trunc(value->get_double()) == value->get_double() &&
             std::abs(value->get_double()) < 9.2e18) {
    seconds = static_cast<int64_t>(value->get_double());
  }
  validation::Errors errors;
  if (!seconds) {
    errors.Set("duration", validation::FieldError{"validation_invalid_value", "Invalid value.", {}});
  } else if (*seconds < 0) {
    errors.Set("duration", validation::FieldError{"validation_min_greater_equal_than_required",
                                                  "must be no less than {{.threshold}}", {{"threshold", 0}}});
  }
  if (!errors.empty()) return std::unexpected(ValidationFailure(std::move(errors)));
  return *seconds;
}

HandlerResult Impersonate(AuthRoutesState& state, RequestEvent& event) {
  auto collection = AuthCollectionOf(state, event, {}, "impersonate");
  if (!collection) return std::unexpected(collection.error());
  if (!event.HasSuperuserAuth()) {
    return std::unexpected(event.ForbiddenError("You are not allowed to perform this request."));
  }
  auto record = FindRecordById(*event.app, *collection, event.PathValue("id"));
  if (!record) return std::unexpected(event.NotFoundError("The requested resource wasn't found."));
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(event.BadRequestError("An error occurred while loading the submitted data."));
  }
  auto duration = DurationOf(body);
  if (!duration) return std::unexpected(duration.error());
  auto token = NewStaticAuthToken(**record, *duration);
  if (!token) return std::unexpected(router::NewApiError(500, "Failed to generate static auth token", token.error()));
  return RespondAuth(state, event, *collection, *record, std::move(*token), "", "");
}

}  // namespace

void BindRecordAuthRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                          std::shared_ptr<middlewares::RateLimiters> limiters,
                          std::shared_ptr<auth::AuthMailer> mailer) {
  auto state = std::make_shared<AuthRoutesState>(tools, std::move(limiters),
                                                 mailer ? std::move(mailer) : auth::RecordMailsSender());
  auto& group = api.Group("/collections/{collection}");
  group.GET("/auth-methods", [state](RequestEvent& e) { return AuthMethods(*state, e); });
  group.POST("/auth-with-password", [state](RequestEvent& e) { return AuthWithPassword(*state, e); });
  group.POST("/request-otp", [state](RequestEvent& e) { return RequestOtp(*state, e); });
  group.POST("/auth-with-otp", [state](RequestEvent& e) { return AuthWithOtp(*state, e); });
  group.POST("/auth-refresh", [state](RequestEvent& e) { return AuthRefresh(*state, e); })
      .Bind(RequireSameCollectionContextAuth());
  group.POST("/impersonate/{id}", [state](RequestEvent& e) { return Impersonate(*state, e); })
      .Bind(RequireSuperuserAuth());
}

}  // namespace orvell
