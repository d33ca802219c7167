#pragma once

#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "router/router.h"

namespace orvell::middlewares {

// Binds the middlewares every API route runs, on the router's root: crash
// recovery, security headers, the global rate limit (with `limiters`) and
// the 32 MiB body limit.
void BindDefaultMiddlewares(router::RouterGroup<RequestEvent>& root, std::shared_ptr<RateLimiters> limiters);

}  // namespace orvell::middlewares
