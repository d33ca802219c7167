#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "apis/request_event.h"
#include "base/error.h"
#include "hook/event.h"
#include "httpserver/body_buffer.h"
#include "router/multipart.h"
#include "validation/errors.h"

namespace orvell {

// One sub-request of a batch.
struct InternalRequest {
  std::string method;
  std::string url;  // path and optional query
  boost::json::object body;
  // Uploaded files of a multipart batch, by body key; a key here replaces
  // the body value of the same name.
  std::vector<std::pair<std::string, std::vector<router::UploadedFile>>> files;
  // Header name -> value, as the client sent them.
  std::vector<std::pair<std::string, std::string>> headers;
};

// What OnBatchRequest handlers see; they may change `batch` before the
// final action runs it.
struct BatchRequestEvent : Event {
  RequestEvent* request = nullptr;
  std::vector<InternalRequest> batch;
};

// Reads the "requests" list of a bound batch body. Members of the wrong
// type fail; a missing list gives an empty one.
Result<std::vector<InternalRequest>> DecodeBatchRequests(const boost::json::object& body);

// The uploads of a multipart batch whose field name starts with
// "requests.N." or "requests[N]." go to request N under the rest of the
// name, replacing a body value of that name.
void AttachBatchFiles(const std::vector<router::UploadedFile>& uploads, std::vector<InternalRequest>& requests);

// The validation errors of the list ("requests" -> position -> member).
validation::Errors ValidateBatchRequests(const std::vector<InternalRequest>& requests, int64_t max_requests);

// Writes `request`'s body to `out` as multipart/form-data under `boundary`:
// every file as a part under its key, every other value together as one
// JSON object in the "@jsonPayload" field.
Result<void> WriteMultipartBatchBody(const InternalRequest& request, std::string_view boundary, http::BodyBuffer& out);

}  // namespace orvell
