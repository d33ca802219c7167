#pragma once

#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

// POST /api/files/token (a file token for the authenticated record) and
// GET /api/files/{collection}/{recordId}/{filename} (a record's file or a
// thumbnail of it; protected files need a file token that passes the
// collection's view rule).
void BindFileRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                    std::shared_ptr<middlewares::RateLimiters> limiters);

}  // namespace orvell
