#include "apis/health_routes.h"

#include <boost/json.hpp>

#include "apis/middlewares/client_ip.h"
#include "core/app.h"

namespace orvell {
namespace {

// The first header present among the trusted proxy headers and the usual
// proxy and CDN headers: a hint for configuring the trusted proxy.
std::string PossibleProxyHeader(RequestEvent& event) {
  std::vector<std::string> names = event.app->Settings().Snapshot()->trusted_proxy.headers;
  for (const char* name : {"CF-Connecting-IP", "Fly-Client-IP", "X-Forwarded-For"}) names.emplace_back(name);
  for (const auto& name : names) {
    if (!event.request().headers.Get(name).empty()) return name;
  }
  return {};
}

}  // namespace

void BindHealthRoutes(router::RouterGroup<RequestEvent>& api) {
  api.Group("/health").GET("", [](RequestEvent& event) -> router::HandlerResult {
    boost::json::object data;
    if (event.HasSuperuserAuth()) {
      // No backup or restore runs in this process yet, so one can always start.
      data["canBackup"] = true;
      data["realIP"] = middlewares::RealIP(event);
      data["possibleProxyHeader"] = PossibleProxyHeader(event);
    }
    return event.JSON(200, boost::json::object{{"message", "API is healthy."}, {"code", 200}, {"data", std::move(data)}});
  });
}

}  // namespace orvell
