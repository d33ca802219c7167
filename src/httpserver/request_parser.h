#pragma once

#include <string_view>

#include "base/error.h"
#include "httpserver/request.h"
#include "httpserver/server.h"

namespace orvell::http {

struct ParsedRequest {
  Request request;
  size_t consumed = 0;  // bytes of `raw` that made up the request
};

// Parses the first complete request in `raw` with the same parser, limits and
// checks as a connection (used by tests and the fuzzer). A malformed request
// fails with the message the server answers it with; an incomplete one with
// "incomplete request".
Result<ParsedRequest> ParseRequest(std::string_view raw, const ServerOptions& options);

}  // namespace orvell::http
