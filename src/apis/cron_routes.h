#pragma once

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// GET /api/crons lists the scheduler's jobs; POST /api/crons/{id} runs one
// now. Superusers only.
void BindCronRoutes(router::RouterGroup<RequestEvent>& api);

}  // namespace orvell
