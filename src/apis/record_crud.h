#pragma once

#include <functional>
#include <memory>

#include "apis/middlewares/rate_limiter.h"
#include "apis/request_event.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

// What the record routes share: the resolver tools and the rate limiters
// (none when null).
struct RecordServices {
  resolver::ResolverTools& tools;
  std::shared_ptr<middlewares::RateLimiters> limiters;
};

// Called by a record write handler after its own success and answer, with
// the saved (or deleted) record; its failure becomes the handler's.
using RecordFinalizer = std::function<Result<void>(const RecordPtr& record)>;

// The create, update and delete handlers as a batch runs them: on the
// event's application (the batch's transactional one), answering at once
// rather than after the surrounding transaction commits, and calling
// `finalizer` after their own success (also when a request hook ended the
// chain without the final action). Rules, hooks, validation and
// enrichment are those of the routes below.
router::HandlerResult CreateRecordInBatch(RecordServices& services, RequestEvent& event,
                                          const RecordFinalizer& finalizer);
router::HandlerResult UpdateRecordInBatch(RecordServices& services, RequestEvent& event,
                                          const RecordFinalizer& finalizer);
router::HandlerResult DeleteRecordInBatch(RecordServices& services, RequestEvent& event,
                                          const RecordFinalizer& finalizer);

// The record routes under /api/collections/{collection}/records: list,
// view, create, update and delete, each under the collection's rule for
// everybody but superusers, with the collection-aware rate limits of
// `limiters` (none when null). `tools` must outlive the router.
void BindRecordCrudRoutes(router::RouterGroup<RequestEvent>& api, resolver::ResolverTools& tools,
                          std::shared_ptr<middlewares::RateLimiters> limiters);

}  // namespace orvell
