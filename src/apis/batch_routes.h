#pragma once

#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

// POST /api/batch: a list of record creates, updates, upserts and deletes
// run in order in one transaction through the record handlers, answered
// together or failed together. Off unless the batch settings enable it; the
// route enforces the batch body limit instead of the default one. `tools`
// must outlive the router; `limiters` (none when null) are the record
// routes' collection rate limits, which every sub-request passes.
void BindBatchRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                     std::shared_ptr<middlewares::RateLimiters> limiters);

}  // namespace orvell
