/*
 * Sends an ApiError as the JSON reply to an event, with headers set before the status because
 * WriteHeader sends them.
 */
#include "router/router.h"

namespace orvell::router {

void WriteApiError(Event& event, const ApiError& error) {
  if (event.Written()) return;
  auto& headers = event.response().header();
  if (!headers.Has("Content-Type")) headers.Set("Content-Type", "application/json");
  event.response().WriteHeader(error.status());
  if (event.request().method == "HEAD") return;
  (void)event.response().Write(EncodeJson(error.ToJson()));
}

}  // namespace orvell::router
