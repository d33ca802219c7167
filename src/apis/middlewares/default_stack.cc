/*
 * Registers the default middlewares on the root group; execution follows the priorities in ids.h,
 * not the order of these calls.
 */
#include "apis/middlewares/default_stack.h"

#include "apis/middlewares/basic.h"
#include "apis/middlewares/ids.h"
#include "apis/middlewares/rate_limit.h"

namespace orvell::middlewares {

void BindDefaultMiddlewares(router::RouterGroup<RequestEvent>& root, std::shared_ptr<RateLimiters> limiters) {
  root.Bind(PanicRecover());
  root.Bind(RateLimit(std::move(limiters)));
  root.Bind(SecurityHeaders());
  root.Bind(BodyLimit(kDefaultMaxBodySize));
}

}  // namespace orvell::middlewares
