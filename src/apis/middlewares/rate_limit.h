#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apis/middlewares/basic.h"
#include "apis/middlewares/rate_limiter.h"
#include "settings/settings_record.h"

namespace orvell {
class App;
namespace collections {
class Collection;
}
}  // namespace orvell

namespace orvell::middlewares {

// The API's rate limiters, with their upkeep registered on the application
// for as long as this object lives: the hourly cleanup job
// "__klRateLimitersCleanup__" and the reset on every settings reload
// ("__klRateLimitersSettingsHook__"), so changed rules take effect.
class ApiRateLimits {
 public:
  explicit ApiRateLimits(App& app);
  ~ApiRateLimits();
  ApiRateLimits(const ApiRateLimits&) = delete;
  ApiRateLimits& operator=(const ApiRateLimits&) = delete;

  const std::shared_ptr<RateLimiters>& limiters() const { return limiters_; }

 private:
  App& app_;
  std::shared_ptr<RateLimiters> limiters_;
};

// The global rate limit: the rule for "METHOD /path", then "/path", for the
// requester's audience.
Middleware RateLimit(std::shared_ptr<RateLimiters> limiters);

// Applies `rule` to the requester under the limiter `key`: 429 "Too Many
// Requests." when the client's allowance is used up. Rules for another
// audience, disabled rate limiting, superusers and excluded IPs pass.
router::HandlerResult CheckRateLimit(RequestEvent& event, RateLimiters& limiters, std::string_view key,
                                     const settings::RateLimitRule& rule);

// The collection-aware limit of record, auth and file routes: rules labelled
// "<collection>:<action>", then "*:<action>", then the method-and-path and
// path labels. The route's pattern, `route_pattern` followed by
// `route_pattern_rest`, keeps the limits of different routes apart.
router::HandlerResult CheckCollectionRateLimit(RequestEvent& event, RateLimiters& limiters,
                                               const collections::Collection& collection,
                                               std::string_view route_pattern,
                                               std::initializer_list<std::string_view> actions,
                                               std::string_view route_pattern_rest = {});

}  // namespace orvell::middlewares
