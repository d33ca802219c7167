#pragma once

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// The stored logs for administrators, under "/logs" of `api`:
//   GET /logs        paged list with filter and sort (also on data paths
//                    such as "data.status")
//   GET /logs/stats  entries per hour, optionally filtered
//   GET /logs/{id}   one entry
// `require_superuser` guards the whole group; successful calls are not
// themselves logged.
void BindLogsRoutes(router::RouterGroup<RequestEvent>& api, router::Handler<RequestEvent> require_superuser);

}  // namespace orvell
