#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvell::jsvm {

// One part of a multipart form: a text field, or a file part whose content
// is `data` or, when `path` is set, the file at that path.
struct FormPart {
  std::string name;
  std::string value;
  bool is_file = false;
  std::string file_name;
  std::string path;
};

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<FormPart> form;  // sent as multipart when `use_form`
  bool use_form = false;
  long timeout_seconds = 120;
};

struct HttpResponse {
  long status = 0;
  // In arrival order, names canonical ("Content-Type"); the last response
  // of a redirect chain only.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The canonical form of a header name: the first letter and every letter
// after "-" in upper case, the rest in lower case.
std::string CanonicalHeaderName(std::string_view name);

// Sends `request` over HTTP or HTTPS (redirects followed, at most 10) and
// reads a body of at most `max_body` bytes; a longer body fails.
Result<HttpResponse> SendHttp(const HttpRequest& request, size_t max_body);

}  // namespace orvell::jsvm
