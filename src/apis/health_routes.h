#pragma once

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// GET /api/health: answers 200 "API is healthy." to everybody.
void BindHealthRoutes(router::RouterGroup<RequestEvent>& api);

}  // namespace orvell
