#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apis/middlewares/basic.h"
#include "base/error.h"

namespace orvell::middlewares {

struct CorsConfig {
  // Origins allowed to read responses: "*", exact origins, subdomain
  // wildcards ("https://*.example.com") and patterns where "*" matches any
  // text and "?" one character.
  std::vector<std::string> allow_origins{"*"};
  // When set, decides instead of the list whether the origin is allowed
  // (then echoed); its error ends the request.
  std::function<Result<bool>(RequestEvent& event, std::string_view origin)> allow_origin_func;
  std::vector<std::string> allow_methods{"GET", "HEAD", "PUT", "PATCH", "POST", "DELETE"};
  // Empty: a preflight's Access-Control-Request-Headers are echoed.
  std::vector<std::string> allow_headers;
  bool allow_credentials = false;
  // With credentials allowed, "*" echoes the request's origin instead of
  // answering "*". Unsafe: every site may then make credentialed requests.
  bool unsafe_wildcard_origin_with_allow_credentials = false;
  std::vector<std::string> expose_headers;
  int max_age = 0;  // seconds; 0 leaves Access-Control-Max-Age out
};

// Answers preflight (OPTIONS) requests with 204 and adds the CORS headers to
// the responses of allowed origins.
Middleware Cors(CorsConfig config);

// Whether `origin` ("scheme://host") matches the subdomain wildcard
// `pattern` ("scheme://*.host"): same scheme, and comparing host labels from
// the right, a "*" label is reached while every label before it matched.
bool MatchSubdomain(std::string_view origin, std::string_view pattern);

// Whether `text` matches `pattern` in full, where "*" matches any text and
// "?" any one character.
bool MatchWildcard(std::string_view pattern, std::string_view text);

}  // namespace orvell::middlewares
