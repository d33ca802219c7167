/*
 * Builds middlewares that wrap the rest of the request chain: each does its own work and calls
 * event.Next() to go on. The body limit can end a request before Next, the headers are set before
 * it, and the recovery step surrounds it with a try block. Ids and priorities from ids.h decide
 * the order in which they run.
 */
#include "apis/middlewares/basic.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <string>

#include "apis/middlewares/ids.h"

namespace orvell::middlewares {
namespace {

// A short trace of where the exception was caught, for the error log.
std::string CurrentStack(size_t max_bytes) {
  void* frames[32];
  int count = backtrace(frames, 32);
  std::string stack;
  char** symbols = backtrace_symbols(frames, count);
  if (symbols == nullptr) return stack;
  // The loop may overshoot max_bytes by part of one line; the resize below cuts the excess.
  for (int i = 0; i < count && stack.size() < max_bytes; ++i) {
    stack += symbols[i];
    stack += '\n';
  }
  // backtrace_symbols allocates the array and its strings as one block, so a single free releases
  // both.
  free(symbols);
  if (stack.size() > max_bytes) stack.resize(max_bytes);
  return stack;
}

router::HandlerResult Recovered(const std::string& what) {
  // The exception text and trace travel only in the cause; the message beside it is fixed.
  Error cause("[PANIC RECOVER] " + what + " " + CurrentStack(2048));
  return std::unexpected(router::NewApiError(500, "Something went wrong while processing your request.", cause));
}

}  // namespace

Middleware SecurityHeaders() {
  return Middleware{[](RequestEvent& event) -> router::HandlerResult {
                      auto& headers = event.response().header();
                      headers.Set("X-XSS-Protection", "1; mode=block");
                      headers.Set("X-Content-Type-Options", "nosniff");
                      headers.Set("X-Frame-Options", "SAMEORIGIN");
                      return event.Next();
                    },
                    kSecurityHeadersId, kSecurityHeadersPriority};
}

int64_t SaturatingBodyLimit(uint64_t bytes) {
  // Casting 2^63 directly would give a negative number, which BodyTooLarge takes as no limit; here
  // it becomes 2^63 - 1.
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(bytes > kMax ? kMax : bytes);
}

bool BodyTooLarge(const http::Request& request, int64_t max_bytes) {
  if (max_bytes <= 0) return false;
  // Zero and negative values have returned already, so the cast keeps the value and both
  // comparisons below are unsigned.
  const auto limit = static_cast<uint64_t>(max_bytes);
  // The server refuses what it can tell from the head; a body it read anyway
  // is checked by its real size too (chunked bodies declare none).
  bool declared_too_large = request.content_length > 0 && static_cast<uint64_t>(request.content_length) > limit;
  // The limit is inclusive: with 100, a body of 100 bytes passes and one of 101 is refused.
  return declared_too_large || (request.body && request.body->size() > limit);
}

Middleware BodyLimitBy(std::function<int64_t(RequestEvent&)> limit_of) {
  // The lambda takes a copy of limit_of because the original is moved into body_limit afterwards.
  Middleware middleware{[limit_of](RequestEvent& event) -> router::HandlerResult {
                          if (BodyTooLarge(event.request(), limit_of(event))) {
                            return std::unexpected(router::NewApiError(413, "Request entity too large"));
                          }
                          return event.Next();
                        },
                        kBodyLimitId, kBodyLimitPriority};
  middleware.body_limit = std::move(limit_of);
  return middleware;
}

Middleware BodyLimit(int64_t max_bytes) {
  return BodyLimitBy([max_bytes](RequestEvent&) { return max_bytes; });
}

// Only exceptions thrown inside Next are caught; errors returned as values pass through unchanged.
// Middlewares with a lower priority number, such as CORS at -1041, run outside this try block.
Middleware PanicRecover() {
  return Middleware{[](RequestEvent& event) -> router::HandlerResult {
                      try {
                        return event.Next();
                      } catch (const std::exception& e) {
                        return Recovered(e.what());
                      } catch (...) {
                        return Recovered("unknown exception");
                      }
                    },
                    kPanicRecoverId, kPanicRecoverPriority};
}

}  // namespace orvell::middlewares
