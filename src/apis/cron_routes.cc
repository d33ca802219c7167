/*
 * Exposes the app's cron scheduler over HTTP, with the superuser guard bound on the group so that
 * it covers both listing and running.
 */
#include "apis/cron_routes.h"

#include <boost/json/array.hpp>

#include "apis/auth_middlewares.h"
#include "core/app.h"

namespace orvell {

void BindCronRoutes(router::RouterGroup<RequestEvent>& api) {
  auto& crons = api.Group("/crons");
  crons.Bind(RequireSuperuserAuth());
  crons.GET("", [](RequestEvent& event) -> router::HandlerResult {
    boost::json::array jobs;
    for (const auto& job : event.app->Cron().JobsForListing()) {
      jobs.emplace_back(boost::json::object{{"id", job.id()}, {"expression", job.expression()}});
    }
    return event.JSON(200, jobs);
  });
  crons.POST("/{id}", [](RequestEvent& event) -> router::HandlerResult {
    // A false result from RunNow becomes a 404; otherwise the answer is 204 without a body.
    if (!event.app->Cron().RunNow(event.PathValue("id"))) {
      return std::unexpected(event.NotFoundError("Missing or invalid cron job"));
    }
    return event.NoContent(204);
  });
}

}  // namespace orvell
