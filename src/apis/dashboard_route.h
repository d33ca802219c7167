#pragma once

#include <filesystem>

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell {

// Serves the administration dashboard's files from `root` under "/_/" with
// caching and content-security headers and response compression. Bound only
// when the dashboard's files are present.
void BindDashboardRoute(router::RouterGroup<RequestEvent>& root_group, std::filesystem::path root, bool is_dev);

// The dashboard's response headers: outside development mode a long
// Cache-Control for files, and the Content-Security-Policy, each unless set.
router::Handler<RequestEvent> DashboardHeaders(bool is_dev);

}  // namespace orvell
