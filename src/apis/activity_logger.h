#pragma once

#include <string>

#include "apis/request_event.h"
#include "router/api_error.h"
#include "router/router.h"

namespace orvell {

// Request-store keys shared with handlers and other middlewares.
inline constexpr std::string_view kRequestStoreExecStart = "__execStart";
inline constexpr std::string_view kRequestStoreSkipSuccessActivityLog = "__skipSuccessActivityLogger";
inline constexpr std::string_view kRequestStoreLogMeta = "klLogMeta";

inline constexpr std::string_view kActivityLoggerId = "klActivityLogger";
inline constexpr int kActivityLoggerPriority = -1040;
inline constexpr std::string_view kSkipSuccessActivityLogId = "klSkipSuccessActivityLog";

// Records every request in the application log once the rest of the chain
// has run, and returns the chain's result unchanged. The entry is written on
// a task of its own, so logging never delays or fails the request.
router::Handler<RequestEvent> ActivityLogger();

// Keeps successful requests of a route out of the activity log (failures
// are still logged).
router::Handler<RequestEvent> SkipSuccessActivityLog();

// The authenticated record of a request as the activity log shows it.
struct ActivityAuth {
  std::string collection_name;  // empty for guests
  std::string id;
};

// Reads the request's authenticated record for the activity log; empty
// for guests.
ActivityAuth ActivityAuthOf(const RequestEvent& event);

// Logs one finished request (what the activity logger does after the
// chain): nothing when storing is off, or when the request succeeded and
// asked not to be logged.
void LogRequest(RequestEvent& event, const router::HandlerResult& result);

}  // namespace orvell
