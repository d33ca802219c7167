#pragma once

#include "apis/request_event.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

// The password login and token refresh routes of auth collections under
// /api/collections/{collection}/. `tools` must outlive the router.
void BindRecordAuthRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools);

}  // namespace orvell
