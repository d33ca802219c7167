/*
 * Limits how many requests a client address may make under the rules in the settings. Each entry
 * point takes a Context from the event, lets the request through if Skipped says so, finds or
 * receives a rule, and leaves the counting to Check. Check fetches the limiter for a key from the
 * shared RateLimiters and answers 429 once the allowance is gone. The key decides which requests
 * share a count. ApiRateLimits owns the limiters and keeps them cleaned and in step with the
 * settings.
 */
#include "apis/middlewares/rate_limit.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>

#include "apis/middlewares/client_ip.h"
#include "apis/middlewares/ids.h"
#include "apis/middlewares/requester.h"
#include "collections/collection.h"
#include "core/app.h"
#include "hook/app_hooks.h"
#include "hook/events.h"
#include "settings/rate_limit_lookup.h"

namespace orvell::middlewares {
namespace {

constexpr const char* kCleanupJobId = "__klRateLimitersCleanup__";
constexpr const char* kSettingsHookId = "__klRateLimitersSettingsHook__";

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RuleText(const settings::RateLimitRule& rule) {
  boost::json::object json{{"label", rule.label},
                           {"audience", rule.audience},
                           {"duration", rule.duration},
                           {"maxRequests", rule.max_requests}};
  return boost::json::serialize(json);
}

// The empty audience stands for rules that apply to everyone, so a requester is looked up under
// that and under exactly one of the auth and guest audiences.
std::vector<std::string> Audiences(const Requester& requester) {
  return {"", requester.authenticated ? settings::kAudienceAuth : settings::kAudienceGuest};
}

// What one check needs from the settings, read once per request.
struct Context {
  // Holding the snapshot keeps one consistent version of the settings alive for the whole check,
  // even if they are reloaded meanwhile.
  std::shared_ptr<const settings::SettingsRecord> settings;
  Requester requester;
  std::string client_ip;
};

// Whether rate limiting leaves this request alone entirely.
bool Skipped(const Context& context) {
  // The enabled test comes first because client_ip is left empty when limiting is off.
  return !context.settings->rate_limits.enabled || context.requester.superuser ||
         IPInList(context.client_ip, context.settings->rate_limits.excluded_ips);
}

Context ContextOf(const RequestEvent& event) {
  Context context{event.app->Settings().Snapshot(), RequesterOf(event), {}};
  // Only counted requests need the client address.
  if (context.settings->rate_limits.enabled) {
    context.client_ip = event.RealIP(context.settings->trusted_proxy.headers,
                                     context.settings->trusted_proxy.use_leftmost_ip);
  }
  return context;
}

router::HandlerResult Check(const Context& context, RateLimiters& limiters, const std::string& key,
                            const settings::RateLimitRule& rule) {
  // CheckRateLimit is handed its rule by the caller without an audience lookup, so the audience
  // has to be tested here. An empty result means the request may go on.
  if (rule.audience == settings::kAudienceGuest && context.requester.authenticated) return {};
  if (rule.audience == settings::kAudienceAuth && !context.requester.authenticated) return {};
  // Without a client address there is nothing to count by.
  if (context.client_ip.empty()) return {};
  // The rule's numbers count only when the limiter is created; an existing one keeps its old
  // allowance until Reset drops it.
  auto limiter = limiters.Get(key, rule.max_requests, rule.duration);
  if (limiter->Allow(context.client_ip, UnixNow())) return {};
  return std::unexpected(
      router::NewApiError(429, "Too Many Requests.", Error("triggered rate limit rule: " + RuleText(rule))));
}

}  // namespace

ApiRateLimits::ApiRateLimits(App& app) : app_(app), limiters_(std::make_shared<RateLimiters>()) {
  // The callbacks hold weak pointers, so they do not prolong the limiters' life and do nothing
  // once these are gone.
  std::weak_ptr<RateLimiters> weak = limiters_;
  (void)app_.Cron().Add(kCleanupJobId, "2 * * * *", [weak] {
    // The schedule fires at minute 2 of every hour.
    if (auto limiters = weak.lock()) limiters->CleanAll(UnixNow());
  });
  app_.Hooks().OnSettingsReload().Bind(Handler<SettingsReloadEvent>{[weak](SettingsReloadEvent& event) -> Result<void> {
                                                                      // The rest of the reload chain runs first, and the
                                                                      // limiters are dropped afterwards even if it failed.
                                                                      // Resetting earlier would let requests arriving
                                                                      // during the reload recreate limiters with the old
                                                                      // numbers. All running counts start afresh.
                                                                      auto done = event.Next();
                                                                      if (auto limiters = weak.lock()) limiters->Reset();
                                                                      return done;
                                                                    },
                                                                    kSettingsHookId, 0});
}

// Removes both registrations by the ids they were added under, so these must stay the same in
// constructor and destructor.
ApiRateLimits::~ApiRateLimits() {
  app_.Cron().Remove(kCleanupJobId);
  app_.Hooks().OnSettingsReload().Unbind({kSettingsHookId});
}

Middleware RateLimit(std::shared_ptr<RateLimiters> limiters) {
  return Middleware{[limiters](RequestEvent& event) -> router::HandlerResult {
                      Context context = ContextOf(event);
                      if (Skipped(context)) return event.Next();
                      const std::string& path = event.Path();
                      std::vector<std::string> labels{event.request().method + " " + path, path};
                      auto rule = settings::FindRateLimitRule(context.settings->rate_limits, labels,
                                                              Audiences(context.requester));
                      if (rule) {
                        // Keyed by the rule rather than by the request path, so all requests that
                        // resolve to the same rule draw on one allowance per client. A refusal
                        // returns without calling event.Next(), which keeps later handlers from
                        // running.
                        if (auto checked = Check(context, *limiters, rule->label + rule->audience, *rule); !checked) {
                          return checked;
                        }
                      }
                      return event.Next();
                    },
                    kRateLimitId, kRateLimitPriority};
}

// Unlike the middleware, this only reports the verdict: the caller has to stop on an error and
// continue the request itself.
router::HandlerResult CheckRateLimit(RequestEvent& event, RateLimiters& limiters, std::string_view key,
                                     const settings::RateLimitRule& rule) {
  Context context = ContextOf(event);
  if (Skipped(context)) return {};
  return Check(context, limiters, std::string(key), rule);
}

router::HandlerResult CheckCollectionRateLimit(RequestEvent& event, RateLimiters& limiters,
                                               const collections::Collection& collection,
                                               std::string_view route_pattern,
                                               std::initializer_list<std::string_view> actions,
                                               std::string_view route_pattern_rest) {
  Context context = ContextOf(event);
  if (Skipped(context)) return {};
  std::vector<std::string> labels;
  // All labels naming the collection go ahead of all "*" labels. For "posts" with actions "view"
  // and "list" the order is "posts:view", "posts:list", "*:view", "*:list", then the method with
  // path, then the path.
  for (std::string_view action : actions) labels.push_back(collection.name + ":" + std::string(action));
  for (std::string_view action : actions) labels.push_back("*:" + std::string(action));
  const std::string& path = event.Path();
  labels.push_back(event.request().method + " " + path);
  labels.push_back(path);
  auto rule = settings::FindRateLimitRule(context.settings->rate_limits, labels, Audiences(context.requester));
  if (!rule) return {};
  // The collection id is part of the key, so a "*:list" rule gives each collection its own count
  // rather than a common one. The rule's label is not part of it, but the audience is, which
  // separates guest from authenticated counts.
  std::string key = collection.id() + std::string(route_pattern) + std::string(route_pattern_rest);
  for (std::string_view action : actions) key += action;
  key += rule->audience;
  return Check(context, limiters, key, *rule);
}

}  // namespace orvell::middlewares
