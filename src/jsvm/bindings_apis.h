#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apis/request_event.h"
#include "jsvm/runtime.h"
#include "router/router.h"

namespace orvell::jsvm {

// The built-in middlewares of $apis beyond the auth ones, by name
// ("skipSuccessActivityLog", "gzip", "bodyLimit" with its byte count).
std::optional<router::Handler<RequestEvent>> ApisMiddleware(const std::string& name,
                                                           const std::vector<std::string>& args);

// The built-in route handlers of $apis by name: "static" (directory, index
// fallback "true"/"false") serves the route's "path" value from the
// directory.
router::Action<RequestEvent> ApisHandler(const std::string& name, const std::vector<std::string>& args);

// The natives of $apis.recordAuthResponse, enrichRecord(s) and $mails.
void InstallApisBindings(Runtime& runtime, ScriptVm& vm);

}  // namespace orvell::jsvm
