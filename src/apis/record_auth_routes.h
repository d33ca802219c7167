#pragma once

#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "auth/auth_mails.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

// The auth routes of auth collections under /api/collections/{collection}/:
// auth methods, password and OTP login with MFA, OTP requests, refresh and
// impersonation. `tools` must outlive the router; `limiters` (may be null)
// apply the collection rate limits; `mailer` (null: the record mails) sends the
// OTP and login alert mails.
void BindRecordAuthRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                          std::shared_ptr<middlewares::RateLimiters> limiters = nullptr,
                          std::shared_ptr<auth::AuthMailer> mailer = nullptr);

}  // namespace orvell
