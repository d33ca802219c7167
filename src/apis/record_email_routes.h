#pragma once

#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// The verification, password reset and e-mail change routes of auth
// collections under /api/collections/{collection}/ (request and confirm
// each). `limiters` (may be null) apply the collection-aware rate limits.
void BindRecordEmailRoutes(router::RouterGroup<RequestEvent>& api,
                           std::shared_ptr<middlewares::RateLimiters> limiters);

}  // namespace orvell
