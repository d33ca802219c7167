#pragma once

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// POST /api/sql: one SQL statement run for a superuser (`require_superuser`).
void BindSqlRoutes(router::RouterGroup<RequestEvent>& api, router::Handler<RequestEvent> require_superuser);

}  // namespace orvell
