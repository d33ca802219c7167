/*
 * Answers a POST to the batch route by running the submitted sub-requests as one transaction and
 * returning their results as a JSON list. BatchTransaction checks the settings, decodes the body,
 * attaches uploads, validates, and then triggers the batch hook, whose final action calls
 * ProcessBatch and writes the response. Errors found before the hook return directly; later ones
 * pass through the hook chain as plain errors and are turned back into API errors at the end.
 * BindBatchRoutes creates the state that requests to the route share.
 */
#include "apis/batch_routes.h"

#include <algorithm>
#include <chrono>

#include <boost/json/array.hpp>

#include "apis/batch_processor.h"
#include "apis/batch_request.h"
#include "apis/middlewares/basic.h"
#include "apis/middlewares/ids.h"
#include "core/app.h"
#include "router/media_type.h"

namespace orvell {
namespace {

using router::ApiError;
using router::HandlerResult;

// The body limit when the settings give none: 128 MiB.
constexpr int64_t kDefaultBatchBodySize = 128LL << 20;

// Kept alive by the route's handler and shared by its requests, so the action patterns are
// compiled once, at binding.
struct BatchRoute {
  explicit BatchRoute(RecordServices services) : services(std::move(services)) {}
  RecordServices services;
  BatchActions actions;
};

ApiError FailureError(const BatchFailure& failure) {
  boost::json::object data;
  if (failure.index) {
    boost::json::object item{{"code", "batch_request_failed"},
                             {"message", "Batch request failed."},
                             {"response", failure.response.ToJson()}};
    // Keyed by the position as text, so a failure of the third sub-request appears under "2". A
    // timeout or a failed commit has no position and leaves the data empty.
    data["requests"] = boost::json::object{{std::to_string(*failure.index), std::move(item)}};
  }
  return ApiError(400, "Batch transaction failed.", std::move(data), failure.cause);
}

HandlerResult BatchTransaction(BatchRoute& route, RequestEvent& event) {
  const settings::BatchConfig config = event.app->Settings().Snapshot()->batch;
  if (!config.enabled || config.max_requests <= 0) {
    return std::unexpected(event.ForbiddenError("Batch requests are not allowed."));
  }

  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError("Failed to read the submitted batch data.", router::AsError(bound.error())));
  }
  auto requests = DecodeBatchRequests(body);
  if (!requests) return std::unexpected(router::NewBadRequestError("Failed to read the submitted batch data.", requests.error()));

  router::MediaType media;
  router::ParseMediaType(event.request().headers.Get("Content-Type"), media);
  if (media.type == "multipart/form-data") {
    auto form = event.MultipartFormData();
    if (!form) {
      return std::unexpected(router::NewBadRequestError("Failed to read the submitted batch files data.", form.error()));
    }
    // Must follow decoding, which fixes how many requests an upload's position can refer to, and
    // precede the move into the hook event.
    AttachBatchFiles((*form)->files, *requests);
  }

  auto errors = ValidateBatchRequests(*requests, std::min(config.max_requests, settings::kMaxBatchRequests));
  if (!errors.empty()) {
    return std::unexpected(router::NewApiError(400, "Invalid batch request data.", validation::ToError(std::move(errors))));
  }

  BatchRequestEvent batch;
  batch.request = &event;
  batch.batch = std::move(*requests);
  // A timeout of zero or less in the settings falls back to 3 seconds.
  std::chrono::milliseconds timeout = std::chrono::seconds(config.timeout > 0 ? config.timeout : 3);
  auto done = event.app->Hooks().OnBatchRequest().Trigger(batch, {[&](BatchRequestEvent& e) -> Result<void> {
    auto results = ProcessBatch(route.services, route.actions, *e.request, e.batch, timeout);
    if (!results) return Fail(router::AsError(FailureError(results.error())));
    boost::json::array list;
    list.reserve(results->size());
    for (auto& result : *results) {
      list.push_back(boost::json::object{{"body", std::move(result.body)}, {"status", result.status}});
    }
    // Written after ProcessBatch has committed, so the results of a batch that is rolled back are
    // not sent.
    if (auto written = e.request->JSON(200, list); !written) return Fail(router::AsError(written.error()));
    return {};
  }});
  if (!done) return std::unexpected(router::ToApiError(done.error()));
  return {};
}

}  // namespace

void BindBatchRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                     std::shared_ptr<middlewares::RateLimiters> limiters) {
  auto route = std::make_shared<BatchRoute>(RecordServices{tools, std::move(limiters)});
  api.Group("/batch")
      .POST("", [route](RequestEvent& e) { return BatchTransaction(*route, e); })
      // The batch's own limit from the settings replaces the default one; the
      // server applies it as soon as a request's head arrives.
      .Bind(middlewares::BodyLimitBy([](RequestEvent& e) -> int64_t {
        // Read when the limit is asked for, so a changed setting applies without binding the route
        // again.
        int64_t configured = e.app->Settings().Snapshot()->batch.max_body_size;
        return configured < 1 ? kDefaultBatchBodySize : configured;
      }));
}

}  // namespace orvell
