/*
 * Turns a CORS configuration into a request middleware. Cors computes the joined header values and
 * the pattern list once and stores them in a shared policy, and the handler it returns calls
 * Handle for each request. Handle asks Decide which origin to send back, then either ends an
 * OPTIONS request with 204 or sets the headers and passes the request on with event.Next(). Decide
 * tries the list entries in order, and the free-form patterns only after all of them have failed.
 */
#include "apis/middlewares/cors.h"

#include <memory>

#include "apis/middlewares/ids.h"

namespace orvell::middlewares {
namespace {

// An empty list gives an empty string, which Handle takes as "not configured" for the allowed and
// exposed headers.
std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += ',';
    joined += item;
  }
  return joined;
}

// The views point into the text behind `host`, which must outlive them. Empty labels are kept, so
// even an empty host yields one label.
std::vector<std::string_view> SplitLabels(std::string_view host) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

struct CorsPolicy {
  CorsConfig config;
  std::vector<std::string> patterns;  // list entries other than "*"
  std::string allow_methods;
  std::string allow_headers;
  std::string expose_headers;

  // The value of Access-Control-Allow-Origin for `origin`, empty when the
  // origin is not allowed.
  Result<std::string> Decide(RequestEvent& event, std::string_view origin) const {
    // The callback replaces the list completely: a refusal here does not fall through to
    // allow_origins.
    if (config.allow_origin_func) {
      auto allowed = config.allow_origin_func(event, origin);
      if (!allowed) return Fail(allowed.error());
      return *allowed ? std::string(origin) : std::string();
    }
    for (const auto& entry : config.allow_origins) {
      // The first matching entry wins, so entries after "*" are not reached. Browsers refuse a
      // literal "*" on credentialed responses, which is why the unsafe option has to echo the
      // origin instead.
      if (entry == "*") {
        if (config.allow_credentials && config.unsafe_wildcard_origin_with_allow_credentials) {
          return std::string(origin);
        }
        return entry;
      }
      if (entry == origin) return entry;
      if (MatchSubdomain(origin, entry)) return std::string(origin);
    }
    if (origin.size() < 262 && origin.find("://") != std::string_view::npos) {
      for (const auto& pattern : patterns) {
        if (MatchWildcard(pattern, origin)) return std::string(origin);
      }
    }
    return std::string();
  }

  router::HandlerResult Handle(RequestEvent& event) const {
    auto& headers = event.response().header();
    const auto& request = event.request();
    std::string_view origin = request.headers.Get("Origin");
    bool preflight = request.method == "OPTIONS";
    // Added ahead of the early returns, because a response without CORS headers also depends on
    // the origin and caches must keep the variants apart.
    headers.Add("Vary", "Origin");
    if (origin.empty()) return preflight ? event.NoContent(204) : event.Next();

    auto allowed = Decide(event, origin);
    if (!allowed) return std::unexpected(router::ApiError(allowed.error()));
    // A disallowed origin is not an error: the request still runs, and the browser withholds the
    // response from the page because the allow header is absent.
    if (allowed->empty()) return preflight ? event.NoContent(204) : event.Next();

    headers.Set("Access-Control-Allow-Origin", *allowed);
    if (config.allow_credentials) headers.Set("Access-Control-Allow-Credentials", "true");
    if (!preflight) {
      if (!expose_headers.empty()) headers.Set("Access-Control-Expose-Headers", expose_headers);
      return event.Next();
    }
    headers.Add("Vary", "Access-Control-Request-Method");
    headers.Add("Vary", "Access-Control-Request-Headers");
    headers.Set("Access-Control-Allow-Methods", allow_methods);
    if (!allow_headers.empty()) {
      headers.Set("Access-Control-Allow-Headers", allow_headers);
    } else if (auto requested = request.headers.Get("Access-Control-Request-Headers"); !requested.empty()) {
      headers.Set("Access-Control-Allow-Headers", requested);
    }
    if (config.max_age != 0) {
      // A negative max_age is sent as "0", which turns off preflight caching, while 0 itself omits
      // the header: -1 gives "0", 600 gives "600".
      headers.Set("Access-Control-Max-Age", std::to_string(config.max_age > 0 ? config.max_age : 0));
    }
    return event.NoContent(204);
  }
};

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: linear in practice, and at
  // worst pattern length times text length (both short here).
  size_t p = 0, t = 0;
  // `star` is the last "*" seen and `resume` the text position its match currently ends at. With
  // "a*c" and "abcc", the "*" first takes nothing, then "b", then "bc", after which the final "c"
  // ends pattern and text together.
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchSubdomain(std::string_view origin, std::string_view pattern) {
  size_t origin_sep = origin.find("://");
  size_t pattern_sep = pattern.find("://");
  if (origin_sep == std::string_view::npos || pattern_sep == std::string_view::npos) return false;
  if (origin.substr(0, origin_sep) != pattern.substr(0, pattern_sep)) return false;
  std::string_view origin_host = origin.substr(origin_sep + 3);
  if (origin_host.size() > 253) return false;
  auto origin_labels = SplitLabels(origin_host);
  auto pattern_labels = SplitLabels(pattern.substr(pattern_sep + 3));
  auto o = origin_labels.rbegin();
  for (auto p = pattern_labels.rbegin(); p != pattern_labels.rend(); ++p, ++o) {
    if (o == origin_labels.rend()) return false;
    if (*p == "*") return true;
    if (*p != *o) return false;
  }
  return false;
}

Middleware Cors(CorsConfig config) {
  auto policy = std::make_shared<CorsPolicy>();
  // The loop and the joins read `config`, so they must come before it is moved into the policy.
  for (const auto& entry : config.allow_origins) {
    if (entry != "*") policy->patterns.push_back(entry);
  }
  policy->allow_methods = Join(config.allow_methods);
  policy->allow_headers = Join(config.allow_headers);
  policy->expose_headers = Join(config.expose_headers);
  policy->config = std::move(config);
  return Middleware{[policy](RequestEvent& event) { return policy->Handle(event); }, kCorsId, kCorsPriority};
}

}  // namespace orvell::middlewares
