#pragma once

#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

// The record routes under /api/collections/{collection}/records: list,
// view, create, update and delete, each under the collection's rule for
// everybody but superusers, with the collection-aware rate limits of
// `limiters` (none when null). `tools` must outlive the router.
void BindRecordCrudRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                          std::shared_ptr<middlewares::RateLimiters> limiters);

}  // namespace orvell
