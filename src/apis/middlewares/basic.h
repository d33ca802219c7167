#pragma once

#include <cstdint>
#include <functional>

#include "apis/request_event.h"
#include "router/router.h"

namespace orvell::middlewares {

using Middleware = router::Handler<RequestEvent>;

// Sets X-XSS-Protection, X-Content-Type-Options and X-Frame-Options.
Middleware SecurityHeaders();

// Whether the declared length or the real size of the request's body passes
// `max_bytes` (0 or less: no limit).
bool BodyTooLarge(const http::Request& request, int64_t max_bytes);

// Refuses bodies larger than `max_bytes` with 413 "Request entity too
// large."; 0 or less switches the check off. Bound on a route or group with
// the same id, it replaces the limit bound further up.
Middleware BodyLimit(int64_t max_bytes);

// The same with a limit decided per request by `limit_of`. The server asks
// it as soon as a request's head has arrived, so that an oversized body is
// refused before it is read.
Middleware BodyLimitBy(std::function<int64_t(RequestEvent&)> limit_of);

// `bytes` as a body limit, saturated at the largest one, so that a huge
// configured size stays a (very large) limit instead of wrapping into "no
// limit".
int64_t SaturatingBodyLimit(uint64_t bytes);

// Turns an exception escaping the rest of the chain into 500 with the
// internal-error message; the cause ("[PANIC RECOVER] ...") goes to the
// error log only, and the worker keeps serving.
Middleware PanicRecover();

}  // namespace orvell::middlewares
