#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "apis/middlewares/rate_limiter.h"
#include "apis/otp_decoys.h"
#include "apis/password_checks.h"
#include "apis/request_event.h"
#include "apis/request_hook.h"
#include "auth/auth_mails.h"
#include "resolver/resolver_tools.h"
#include "hook/hook.h"
#include "router/api_error.h"
#include "router/router.h"

namespace orvell {

// What the auth routes share: the resolver tools, the rate limiters (null:
// no collection limits), the sender of the sign-in mails, the decoy OTPs
// of unknown addresses and the threads of the bcrypt work.
struct AuthRoutesState {
  AuthRoutesState(resolver::ResolverTools& tools, std::shared_ptr<middlewares::RateLimiters> limiters,
                  std::shared_ptr<auth::AuthMailer> mailer)
      : tools(tools), limiters(std::move(limiters)), mailer(std::move(mailer)) {}

  resolver::ResolverTools& tools;
  std::shared_ptr<middlewares::RateLimiters> limiters;
  std::shared_ptr<auth::AuthMailer> mailer;
  OtpDecoys decoys;
  PasswordChecks checks;
  // bcrypt hashes of a password nobody knows, one per cost, made on first
  // use: what unknown identities are checked against.
  std::mutex dummy_mu;
  std::vector<std::pair<int64_t, std::string>> dummy_hashes;
  // How long a login waits for its new-location alert mail.
  std::chrono::milliseconds alert_wait{std::chrono::seconds(15)};
};


// The auth collection of the route ("{collection}"), after the collection's
// rate limit for `actions` on `route`: 404 "Missing or invalid collection
// context." for an unknown one, 404 "Missing or invalid auth collection
// context." for one of another type.
std::expected<CollectionPtr, router::ApiError> AuthCollectionOf(AuthRoutesState& state, RequestEvent& event,
                                                                std::initializer_list<std::string_view> actions,
                                                                std::string_view route);

// The MFA session id a second factor came with: the "mfaId" query value,
// else the member of the bound body.
std::string MfaIdOf(const RequestEvent& event, const boost::json::object& body);

// The end of every login: a regular auth token for `record`, then the
// response step ("Failed to create auth token." when it can't be issued).
router::HandlerResult RecordAuthResponse(AuthRoutesState& state, RequestEvent& event, const CollectionPtr& collection,
                                         const RecordPtr& record, std::string_view method, const std::string& mfa_id,
                                         boost::json::object meta = {});

// The response step: superuser address list, auth rule, OnRecordAuthRequest,
// then, for a login `method`, the MFA check (401 {"mfaId"} after the first
// factor) and the new-location check, and the answer {meta, record, token}.
// Refresh and impersonation pass an empty method.
router::HandlerResult RespondAuth(AuthRoutesState& state, RequestEvent& event, const CollectionPtr& collection,
                                  const RecordPtr& record, std::string token, std::string_view method,
                                  const std::string& mfa_id, boost::json::object meta = {});

}  // namespace orvell
