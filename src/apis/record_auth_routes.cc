/*
 * Serves password logins and token refreshes for auth collections. Both handlers work out a
 * record, run a hook of their own with it, and let that hook's final action pass a token to
 * RespondAuth. RespondAuth applies the superuser address list and the collection's auth rule, runs
 * a second hook shared by both routes and writes the JSON answer. Nothing is stored between
 * requests, and the handlers borrow the resolver tools by reference.
 */
#include "apis/record_auth_routes.h"

#include <algorithm>

#include <fmt/format.h>

#include "apis/activity_logger.h"
#include "apis/auth_middlewares.h"
#include "apis/middlewares/client_ip.h"
#include "apis/record_enrich.h"
#include "apis/record_events.h"
#include "core/app.h"
#include "db/errors.h"
#include "dbutils/index.h"
#include "dbutils/sql_helpers.h"
#include "records/record_query.h"
#include "records/record_rules.h"
#include "records/record_tokens.h"
#include "security/jwt.h"
#include "validation/rules.h"

namespace orvell {

namespace {

using router::ApiError;
using router::HandlerResult;

// The links of a hook chain return plain errors, so AsError packs an ApiError into one and
// ToApiError unpacks it afterwards. A 403 from RespondAuth thus stays a 403 although it passes
// through two nested chains. The final action is captured by reference and must have run by the
// time Trigger returns.
template <class EventT>
HandlerResult TriggerHook(Hook<EventT>& hook, EventT& event, const std::function<HandlerResult(EventT&)>& final_action) {
  auto result = hook.Trigger(event, {[&final_action](EventT& inner) -> Result<void> {
                               auto done = final_action(inner);
                               if (!done) return Fail(router::AsError(done.error()));
                               return {};
                             }});
  if (!result) return std::unexpected(router::ToApiError(result.error()));
  return {};
}

// Sizes are compared first because std::equal reads as many characters from `b` as `a` holds. The
// lambda takes unsigned char because std::tolower is undefined for negative char values other than
// EOF.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The auth record whose identity field `field` holds `identity`.
Result<RecordPtr> FindRecordByIdentityField(App& app, const CollectionPtr& collection, const std::string& field,
                                            const std::string& identity) {
  // The field must be a configured identity field with a single-column unique index, so at most
  // one record can match. Failing either check is a setup error, not a missing record:
  // AuthWithPassword tells them apart with IsNoRows and answers 500 instead of trying the next
  // field.
  const auto& fields = collection->auth.password_auth.identity_fields;
  if (std::find(fields.begin(), fields.end(), field) == fields.end()) return Fail("invalid identity field " + field);
  auto index = dbutils::FindSingleColumnUniqueIndex(collection->indexes, field);
  if (!index) return Fail("missing " + field + " unique index constraint");
  std::string condition = "[[" + dbutils::StripName(field) + "]] = {:identity}";
  // The comparison follows the collation of the index. Under NOCASE, "Bob" finds "bob"; without it
  // both may exist as separate records, and ignoring case could pick the wrong one.
  if (IEquals(index->columns.front().collate, "nocase")) condition += " COLLATE NOCASE";
  return ScanRecord(collection, RecordQuery(app, *collection).AndWhere(condition, {{"identity", identity}}).Limit(1).Build());
}

// The success answer of every login: the auth rule, the auth hook, then
// {"record", "token"} with the record prepared for its own owner.
HandlerResult RespondAuth(resolver::ResolverTools& tools, RequestEvent& event, const CollectionPtr& collection,
                          const RecordPtr& record, std::string token, std::string_view method) {
  App& app = *event.app;
  if (record->IsSuperuser()) {
    auto settings = app.Settings().Snapshot();
    const auto& allowed = settings->superuser_ips;
    // An empty list lets superusers in from any address. The check sits here rather than in a
    // handler so that it covers both login and refresh.
    if (!allowed.empty() && !middlewares::IPInList(middlewares::RealIP(event), allowed)) {
      return std::unexpected(router::NewApiError(403, "You are not allowed to perform this request.",
                                                 Error("superuser IP is not whitelisted")));
    }
  }
  event.auth = record;
  auto request = event.RequestData();
  if (!request) return std::unexpected(request.error());
  auto allowed = CanAccessRecord(app, tools, *record, request->get(), collection->auth.auth_rule);
  // A rule that cannot be evaluated refuses the login just as one that evaluates to false.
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
  return TriggerHook<RecordAuthRequestEvent>(
      app.Hooks().RecordAuthRequestHook(), auth, [&tools](RecordAuthRequestEvent& e) -> HandlerResult {
        // A hook handler may already have answered the request; a second body must not follow.
        if (e.request->Written()) return {};
        // This and the email switch below must come before PublicExport, which reads the record as
        // they leave it.
        if (e.record->IsSuperuser()) e.record->Unhide(e.record->collection()->fields.FieldNames());
        e.record->IgnoreEmailVisibility(true);
        (void)EnrichRecord(tools, *e.request, e.record);
        boost::json::object body;
        if (!e.meta.empty()) body["meta"] = e.meta;
        body["record"] = e.record->PublicExport();
        body["token"] = e.token;
        return e.request->JSON(200, body);
      });
}

// Keeps three cases apart: a missing or null member gives an empty string, a string gives its
// text, and another type gives nullopt. So {"identity": 5} is reported as invalid, while {} is
// reported as missing.
std::optional<std::string> TextMember(const boost::json::object& body, std::string_view name) {
  const auto* value = body.if_contains(name);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

HandlerResult AuthWithPassword(resolver::ResolverTools& tools, RequestEvent& event) {
  App& app = *event.app;
  auto collection = app.FindCachedCollectionByNameOrId(event.PathValue("collection"));
  if (!collection || !(*collection)->IsAuth()) {
    return std::unexpected(event.NotFoundError("Missing or invalid auth collection context."));
  }
  const auto& options = (*collection)->auth.password_auth;
  if (!options.enabled) {
    return std::unexpected(event.ForbiddenError("The collection is not configured to allow password authentication."));
  }
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(event.BadRequestError("An error occurred while loading the submitted data."));
  }
  auto identity = TextMember(body, "identity");
  auto password = TextMember(body, "password");
  auto identity_field = TextMember(body, "identityField");
  validation::Errors errors;
  // Nullopt is a type error, an empty value fails only when required, and other values must have a
  // length from 1 to 255. A password of 256 characters is refused, while an empty identityField
  // passes and means that no field was chosen.
  auto length = [&errors](const char* key, const std::optional<std::string>& value, bool required) {
    if (!value) {
      errors.Set(key, validation::FieldError{"validation_invalid_value", "Invalid value.", {}});
    } else if (required && value->empty()) {
      errors.Set(key, *validation::Required(*value));
    } else if (auto check = validation::Length(*value, 1, 255); check && !value->empty()) {
      errors.Set(key, *check);
    }
  };
  length("identity", identity, true);
  length("password", password, true);
  length("identityField", identity_field, false);
  if (identity_field && !identity_field->empty() &&
      std::find(options.identity_fields.begin(), options.identity_fields.end(), *identity_field) ==
          options.identity_fields.end()) {
    errors.Set("identityField", validation::FieldError{"validation_in_invalid", "must be a valid value", {}});
  }
  // Past this check all three optionals hold a value, because a nullopt has left an error behind.
  // The dereferences below rely on that.
  if (!errors.empty()) {
    return std::unexpected(router::NewApiError(400, "An error occurred while validating the submitted data.",
                                               validation::ToError(std::move(errors))));
  }
  event.Set("infoContext", std::string("password"));

  RecordPtr record;
  std::vector<std::string> fields;
  if (!identity_field->empty()) {
    fields.push_back(*identity_field);
  } else {
    fields = options.identity_fields;
    // Email is tried first and the rest keep their configured order: {"username", "email"} becomes
    // {"email", "username"}.
    std::stable_partition(fields.begin(), fields.end(), [](const std::string& f) { return f == "email"; });
  }
  for (const auto& field : fields) {
    if (identity_field->empty() && field == "email" && validation::IsEmail(*identity)) continue;
    auto found = FindRecordByIdentityField(app, *collection, field, *identity);
    if (found) {
      // The first match ends the search even if its password later proves wrong, so the field
      // order decides whose identity counts.
      record = *found;
      break;
    }
    // A plain miss moves on to the next field. Other errors stop the login, since a database
    // failure must not pass for an unknown identity.
    if (!IsNoRows(found.error())) {
      return std::unexpected(
          router::NewApiError(500, "Something went wrong while processing your request.", found.error()));
    }
  }

  // The record may still be null here. The hook runs for unknown identities too, and the final
  // action reads e.record, so a handler can supply or replace the record before the password is
  // checked.
  RecordAuthWithPasswordRequestEvent login;
  login.request = &event;
  login.collection = *collection;
  login.record = record;
  login.identity = *identity;
  login.identity_field = *identity_field;
  login.password = *password;
  return TriggerHook<RecordAuthWithPasswordRequestEvent>(
      app.Hooks().RecordAuthWithPasswordRequestHook(), login,
      [&tools](RecordAuthWithPasswordRequestEvent& e) -> HandlerResult {
        if (e.record && e.record->ValidatePassword(e.password)) {
          auto token = NewAuthToken(*e.record);
          if (!token) return std::unexpected(e.request->InternalServerError("Failed to create auth token."));
          return RespondAuth(tools, *e.request, e.collection, e.record, std::move(*token), "password");
        }
        if (!e.record) {
          // Unknown identities take about as long as wrong passwords.
          auto any = ScanRecord(e.collection, RecordQuery(*e.request->app, *e.collection).Limit(1).Build());
          if (any) (void)(*any)->ValidatePassword("");
        }
        return std::unexpected(
            router::NewApiError(400, "Failed to authenticate.", Error("invalid login credentials")));
      });
}

HandlerResult AuthRefresh(resolver::ResolverTools& tools, RequestEvent& event) {
  if (!event.auth) return std::unexpected(event.NotFoundError("Missing auth record context."));
  RecordAuthRefreshRequestEvent refresh;
  refresh.request = &event;
  refresh.collection = event.auth->collection();
  refresh.record = event.auth;
  return TriggerHook<RecordAuthRefreshRequestEvent>(
      event.app->Hooks().RecordAuthRefreshRequestHook(), refresh,
      [&tools](RecordAuthRefreshRequestEvent& e) -> HandlerResult {
        // Drops the seven characters of the scheme, in upper or lower case: "Bearer abc" gives
        // "abc". A header without the scheme is taken whole as the token.
        std::string presented(e.request->request().headers.Get("Authorization"));
        if (presented.size() > 7 && IEquals(presented.substr(0, 7), "bearer ")) presented.erase(0, 7);
        std::string token = presented;
        // The claims are read without checking the signature and only decide whether a new token
        // is made. If "refreshable" is missing, false or not a boolean, the presented token goes
        // back unchanged and its lifetime is not extended.
        auto claims = security::ParseUnverifiedJWT(presented);
        const auto* refreshable = claims ? claims->if_contains("refreshable") : nullptr;
        if (refreshable != nullptr && refreshable->is_bool() && refreshable->get_bool()) {
          auto fresh = NewAuthToken(*e.record);
          if (!fresh) return std::unexpected(e.request->InternalServerError("Failed to refresh auth token."));
          token = std::move(*fresh);
        }
        return RespondAuth(tools, *e.request, e.collection, e.record, std::move(token), "");
      });
}

}  // namespace

void BindRecordAuthRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools) {
  auto& group = api.Group("/collections/{collection}");
  group.Bind(SkipSuccessActivityLog());
  group.POST("/auth-with-password", [&tools](RequestEvent& e) { return AuthWithPassword(tools, e); });
  // The same-collection check belongs to refresh alone, which needs an auth record; a password
  // login has none yet.
  group.POST("/auth-refresh", [&tools](RequestEvent& e) { return AuthRefresh(tools, e); })
      .Bind(RequireSameCollectionContextAuth());
}

}  // namespace orvell
