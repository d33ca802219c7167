/*
 * Serves the dashboard's static files and supplies the header middleware that the extension routes
 * also use. The middleware fills in its headers before it passes the request on, so they are in
 * place when the file handler writes the response, and it leaves alone a value that is already
 * set.
 */
#include "apis/dashboard_route.h"

#include "apis/activity_logger.h"
#include "apis/middlewares/gzip.h"
#include "router/file_serving.h"

namespace orvell {

namespace {

// The page's own origin for everything, local development servers on any
// port, the map tiles and geocoding of its map view, and no framing.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' http://127.0.0.1:* https://tile.openstreetmap.org data: blob:; "
    "connect-src 'self' http://127.0.0.1:* https://nominatim.openstreetmap.org; "
    "script-src 'self' http://127.0.0.1:*; frame-ancestors 'none';";

}  // namespace

router::Handler<RequestEvent> DashboardHeaders(bool is_dev) {
  return router::Handler<RequestEvent>{[is_dev](RequestEvent& event) -> router::HandlerResult {
                                         auto& headers = event.response().header();
                                         // The bare "/_/" has an empty path and gets no long
                                         // caching, so browsers can pick up a new page. For
                                         // "/_/app.js" the path is "app.js", which may be cached
                                         // for 1209600 seconds (14 days) and served stale for one
                                         // more day while it is refreshed. Development mode sets
                                         // nothing, so that edits show.
                                         if (!is_dev && !event.PathValue("path").empty() &&
                                             !headers.Has("Cache-Control")) {
                                           headers.Set("Cache-Control", "max-age=1209600, stale-while-revalidate=86400");
                                         }
                                         if (!headers.Has("Content-Security-Policy")) {
                                           headers.Set("Content-Security-Policy", kContentSecurityPolicy);
                                         }
                                         // Must come last: headers set after the handler has
                                         // written its response would not reach the client.
                                         return event.Next();
                                       },
                                       "klDashboardHeaders", 0};
}

void BindDashboardRoute(router::RouterGroup<RequestEvent>& root_group, std::filesystem::path root, bool is_dev) {
  root_group
      .GET("/_/{path...}",
           [root = std::move(root)](RequestEvent& event) { return router::ServeStatic(event, root, false); })
      .Bind(SkipSuccessActivityLog())
      .Bind(DashboardHeaders(is_dev))
      .Bind(middlewares::Gzip());
}

}  // namespace orvell
