#include "apis/auth_middlewares.h"

#include <algorithm>
#include <cctype>

#include "apis/middlewares/client_ip.h"
#include "apis/middlewares/ids.h"
#include "core/app.h"
#include "records/record_tokens.h"

namespace orvell {

namespace {

// Lower case, because the comparison below lowers only the header's characters. The trailing space
// is part of the prefix.
constexpr std::string_view kBearer = "bearer ";

}  // namespace

std::string RequestAuthToken(const RequestEvent& event) {
  std::string header(event.request().headers.Get("Authorization"));
  if (header.size() >= kBearer.size() &&
      std::equal(kBearer.begin(), kBearer.end(), header.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    header.erase(0, kBearer.size());
  }
  return header;
}

ApiMiddleware LoadAuthToken() {
  return ApiMiddleware{[](RequestEvent& event) -> router::HandlerResult {
                         if (event.auth) return event.Next();
                         std::string token = RequestAuthToken(event);
                         if (token.empty()) return event.Next();
                         // Invalid tokens behave like none; the reason is not the client's business.
                         if (auto record = FindAuthRecordByToken(*event.app, token, {kTokenTypeAuth})) {
                           event.auth = std::move(*record);
                         }
                         return event.Next();
                       },
                       middlewares::kLoadAuthTokenId, middlewares::kLoadAuthTokenPriority};
}

ApiMiddleware SuperuserIPsWhitelist() {
  return ApiMiddleware{[](RequestEvent& event) -> router::HandlerResult {
                         // Guests and ordinary records pass: this restricts superusers and does
                         // not require one.
                         if (!event.HasSuperuserAuth()) return event.Next();
                         auto settings = event.app->Settings().Snapshot();
                         const auto& allowed = settings->superuser_ips;
                         // The address comes from the trusted proxy headers if those are
                         // configured. With a non-empty list, an address that cannot be parsed
                         // matches no entry and is refused.
                         if (allowed.empty() || middlewares::IPInList(middlewares::RealIP(event), allowed)) {
                           return event.Next();
                         }
                         // The message stays empty, and the reason is handed over separately as an
                         // Error.
                         return std::unexpected(router::NewApiError(403, "", nullptr,
                                                                    Error("superuser IP is not whitelisted")));
                       },
                       middlewares::kSuperuserIPsWhitelistId, middlewares::kSuperuserIPsWhitelistPriority};
}

ApiMiddleware RequireGuestOnly() {
  return ApiMiddleware{[](RequestEvent& event) -> router::HandlerResult {
                         if (event.auth) {
                           return std::unexpected(event.BadRequestError("The request can be accessed only by guests."));
                         }
                         return event.Next();
                       },
                       "klRequireGuestOnly", 0};
}

// The names move into the closure and live as long as the middleware. An empty list accepts any
// record. A guest gets the unauthorized error, a record from another collection the forbidden one.
ApiMiddleware RequireAuth(std::vector<std::string> collection_names) {
  return ApiMiddleware{[names = std::move(collection_names)](RequestEvent& event) -> router::HandlerResult {
                         if (!event.auth) {
                           return std::unexpected(
                               event.UnauthorizedError("The request requires valid record authorization token."));
                         }
                         if (!names.empty() && std::find(names.begin(), names.end(),
                                                         event.auth->collection()->name) == names.end()) {
                           return std::unexpected(
                               event.ForbiddenError("The authorized record is not allowed to perform this action."));
                         }
                         return event.Next();
                       },
                       "klRequireAuth", 0};
}

ApiMiddleware RequireSuperuserAuth() {
  ApiMiddleware middleware = RequireAuth({std::string(kSuperusersCollectionName)});
  // Replaces the id taken over from RequireAuth, so that the two guards stay distinct where
  // handlers are matched by id.
  middleware.id = "klRequireSuperuserAuth";
  return middleware;
}

ApiMiddleware RequireSuperuserOrOwnerAuth(std::string owner_param) {
  return ApiMiddleware{[param = std::move(owner_param)](RequestEvent& event) -> router::HandlerResult {
                         if (!event.auth) {
                           return std::unexpected(
                               event.UnauthorizedError("The request requires superuser or record authorization token."));
                         }
                         // A superuser passes whatever the path says; for other records the path
                         // value must equal the record id exactly.
                         if (event.HasSuperuserAuth() || event.PathValue(param) == event.auth->id()) {
                           return event.Next();
                         }
                         return std::unexpected(event.ForbiddenError("You are not allowed to perform this request."));
                       },
                       "klRequireSuperuserOrOwnerAuth", 0};
}

ApiMiddleware RequireSameCollectionContextAuth(std::string collection_param) {
  return ApiMiddleware{[param = std::move(collection_param)](RequestEvent& event) -> router::HandlerResult {
                         if (!event.auth) {
                           return std::unexpected(
                               event.UnauthorizedError("The request requires valid record authorization token."));
                         }
                         auto collection = event.app->FindCachedCollectionByNameOrId(event.PathValue(param));
                         // The failed lookup is tested first because the right side dereferences
                         // the result. Ids are compared, so the path may hold either the
                         // collection's name or its id. An unknown collection gets the same error
                         // as a mismatch.
                         if (!collection || (*collection)->id() != event.auth->collection()->id()) {
                           return std::unexpected(event.ForbiddenError("The request requires auth record from " +
                                                                       event.auth->collection()->name +
                                                                       " collection."));
                         }
                         return event.Next();
                       },
                       "klRequireSameCollectionContextAuth", 0};
}

}  // namespace orvell
