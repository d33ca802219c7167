#include "apis/health_routes.h"

#include <boost/json.hpp>

namespace orvell {

void BindHealthRoutes(router::RouterGroup<RequestEvent>& api) {
  api.Group("/health").GET("", [](RequestEvent& event) -> router::HandlerResult {
    // Superuser details (backup state, real IP, proxy header) join once
    // authentication exists; everybody else gets an empty data object.
    return event.JSON(200, boost::json::object{{"message", "API is healthy."}, {"code", 200}, {"data", boost::json::object{}}});
  });
}

}  // namespace orvell
