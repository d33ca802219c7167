#include "apis/record_auth_response.h"

#include "apis/middlewares/client_ip.h"
#include "apis/middlewares/rate_limit.h"
#include "apis/record_enrich.h"
#include "apis/record_events.h"
#include "auth/auth_origins.h"
#include "auth/mfa_otp.h"
#include "core/app.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "records/record_expand.h"
#include "records/record_rules.h"
#include "records/record_tokens.h"
#include "router/form_values.h"

namespace orvell {

namespace {

using router::ApiError;
using router::HandlerResult;

constexpr std::string_view kAuthRoutePrefix = "/api/collections/{collection}/";

// The MFA check of a login: an empty result lets the login finish, an id
// answers the 401 challenge of a new MFA session.
std::expected<std::string, ApiError> CheckMfa(AuthRoutesState& state, RequestEvent& event,
                                              const CollectionPtr& collection, const Record& record,
                                              std::string_view method, const std::string& mfa_id) {
  const auto& mfa = collection->auth.mfa;
  if (!mfa.enabled || method.empty()) return std::string();
  App& app = *event.app;
  if (!mfa.rule.empty()) {
    auto request = event.RequestData();
    if (!request) return std::unexpected(request.error());
    auto applies = CanAccessRecord(app, state.tools, record, request->get(), mfa.rule);
    if (!applies) {
      return std::unexpected(
          router::NewApiError(400, "Failed to authenticate.", applies.error().Wrap("MFA rule failure")));
    }
    if (!*applies) return std::string();
  }
  if (mfa_id.empty()) {
    auto session = auth::NewMFA(app, record, method);
    if (!session) return std::unexpected(event.InternalServerError("Failed to create MFA record"));
    if (auto saved = Save(app, **session); !saved) {
      return std::unexpected(router::NewApiError(500, "Failed to create MFA record", saved.error()));
    }
    return (*session)->id();
  }
  auto session = auth::FindMFAById(app, mfa_id);
  if (!session || auth::IsExpired(**session, mfa.duration)) {
    if (session) (void)Delete(app, **session);
    return std::unexpected(event.BadRequestError("Invalid or expired MFA session."));
  }
  if ((*session)->GetString("recordRef") != record.id() ||
      (*session)->GetString("collectionRef") != record.collection()->id()) {
    return std::unexpected(event.BadRequestError("Invalid MFA session."));
  }
  if ((*session)->GetString("method") == method) {
    return std::unexpected(event.BadRequestError("A different authentication method is required."));
  }
  // Only the request that removes the session completes the second factor.
  if (auto consumed = auth::ConsumeOnce(app, **session); !consumed) {
    return std::unexpected(router::NewApiError(400, "Invalid or expired MFA session.", consumed.error()));
  }
  return std::string();
}

}  // namespace

std::expected<CollectionPtr, ApiError> AuthCollectionOf(AuthRoutesState& state, RequestEvent& event,
                                                        std::initializer_list<std::string_view> actions,
                                                        std::string_view route) {
  auto collection = event.app->FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!collection) {
    return std::unexpected(router::NewApiError(404, "Missing or invalid collection context.", collection.error()));
  }
  if (state.limiters && actions.size() > 0) {
    auto limited =
        middlewares::CheckCollectionRateLimit(event, *state.limiters, **collection, kAuthRoutePrefix, actions, route);
    if (!limited) return std::unexpected(limited.error());
  }
  if (!(*collection)->IsAuth()) return std::unexpected(event.NotFoundError("Missing or invalid auth collection context."));
  return *collection;
}

std::string MfaIdOf(const RequestEvent& event, const boost::json::object& body) {
  std::string_view query = router::FirstValue(event.Query(), "mfaId");
  if (!query.empty()) return std::string(query);
  const auto* member = body.if_contains("mfaId");
  if (member != nullptr && member->is_string()) return std::string(member->get_string());
  return {};
}

HandlerResult RecordAuthResponse(AuthRoutesState& state, RequestEvent& event, const CollectionPtr& collection,
                                 const RecordPtr& record, std::string_view method, const std::string& mfa_id,
                                 boost::json::object meta) {
  auto token = NewAuthToken(*record);
  if (!token) return std::unexpected(router::NewApiError(500, "Failed to create auth token.", token.error()));
  return RespondAuth(state, event, collection, record, std::move(*token), method, mfa_id, std::move(meta));
}

HandlerResult RespondAuth(AuthRoutesState& state, RequestEvent& event, const CollectionPtr& collection,
                          const RecordPtr& record, std::string token, std::string_view method,
                          const std::string& mfa_id, boost::json::object meta) {
  App& app = *event.app;
  if (record->IsSuperuser()) {
    auto settings = app.Settings().Snapshot();
    const auto& allowed = settings->superuser_ips;
    if (!allowed.empty() && !middlewares::IPInList(middlewares::RealIP(event), allowed)) {
      return std::unexpected(router::NewApiError(403, "You are not allowed to perform this request.",
                                                 Error("superuser IP is not whitelisted")));
    }
  }
  event.auth = record;
  auto request = event.RequestData();
  if (!request) return std::unexpected(request.error());
  auto allowed = CanAccessRecord(app, state.tools, *record, request->get(), collection->auth.auth_rule);
  if (!allowed || !*allowed) {
    return std::unexpected(
        event.ForbiddenError("The request doesn't satisfy the collection requirements to authenticate."));
  }
  RecordAuthRequestEvent auth;
  auth.request = &event;
  auth.collection = collection;
  auth.record = record;
  auth.token = std::move(token);
  auth.auth_method = method;
  auth.meta = std::move(meta);
  return TriggerRequestHook<RecordAuthRequestEvent>(
      app.Hooks().RecordAuthRequestHook(), auth, [&state, &mfa_id](RecordAuthRequestEvent& e) -> HandlerResult {
        RequestEvent& request = *e.request;
        if (request.Written()) return {};
        auto challenge = CheckMfa(state, request, e.collection, *e.record, e.auth_method, mfa_id);
        if (!challenge) return std::unexpected(challenge.error());
        if (!challenge->empty()) {
          // The first factor succeeded: the client continues with another
          // method and this id. The login itself ends here.
          if (auto written = request.JSON(401, boost::json::object{{"mfaId", *challenge}}); !written) return written;
          request.app->Logger().Debug("mfa required", {{"mfaId", *challenge}});
          return {};
        }
        if (e.record->IsSuperuser()) e.record->Unhide(e.record->collection()->fields.FieldNames());
        e.record->IgnoreEmailVisibility(true);
        (void)EnrichRecord(state.tools, request, e.record);
        if (!e.auth_method.empty() && e.collection->auth.auth_alert.enabled) {
          auto mailer = state.mailer;
          App* app = request.app;
          RecordPtr record = e.record;
          auto checked = auth::CheckAuthOrigin(
              *app, *record, middlewares::RealIP(request), request.request().headers.Get("User-Agent"),
              [mailer, app, record](const std::string& info) { return mailer->SendAuthAlert(*app, record, info); },
              state.alert_wait);
          if (!checked) {
            app->Logger().Warn("[recordAuthResponse] Failed to send login alert",
                               {{"error", checked.error().message()}});
          }
        }
        boost::json::object body;
        if (!e.meta.empty()) body["meta"] = e.meta;
        body["record"] = e.record->PublicExport();
        body["token"] = e.token;
        return request.JSON(200, body);
      });
}

}  // namespace orvell
