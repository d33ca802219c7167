/*
 * Turns the JSON and uploads of a batch into a list of sub-requests, checks that list, and writes
 * a sub-request back out as a multipart body. The list must be decoded before files are attached,
 * because an upload is matched to a request by its position. Decoding rejects wrong types but lets
 * a missing method or url through, which validation then reports. Attached files are held by path
 * and read from disk when the body is written, so they must still exist at that point.
 */
#include "apis/batch_request.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include <boost/json/serialize.hpp>

#include <fstream>
#include "validation/rules.h"

namespace orvell {
namespace {

constexpr size_t kMaxUrlLength = 2000;

// Null members count as absent and unknown keys are ignored, but a null header value is an error,
// since it is no text. A failure names the position, as in "requests[2]: body must be an object".
Result<InternalRequest> DecodeRequest(const boost::json::value& item, size_t index) {
  auto failed = [index](std::string_view what) {
    return Fail(fmt::format("requests[{}]: {}", index, what));
  };
  if (!item.is_object()) return failed("expected an object");
  InternalRequest request;
  for (const auto& [key, value] : item.get_object()) {
    if (key == "method" || key == "url") {
      if (value.is_null()) continue;
      if (!value.is_string()) return failed(std::string(key) + " must be a text");
      (key == "method" ? request.method : request.url) = std::string(value.get_string());
    } else if (key == "body") {
      if (value.is_null()) continue;
      if (!value.is_object()) return failed("body must be an object");
      request.body = value.get_object();
    } else if (key == "headers") {
      if (value.is_null()) continue;
      if (!value.is_object()) return failed("headers must be an object");
      for (const auto& [name, header] : value.get_object()) {
        if (!header.is_string()) return failed("header values must be texts");
        request.headers.emplace_back(std::string(name), std::string(header.get_string()));
      }
    }
  }
  return request;
}

// The position N of a "requests.N." or "requests[N]." field name and the
// length of that prefix.
bool BatchFilePrefix(std::string_view field, size_t& index, size_t& prefix) {
  constexpr std::string_view kStart = "requests";
  if (!field.starts_with(kStart) || field.size() <= kStart.size()) return false;
  char open = field[kStart.size()];
  if (open != '.' && open != '[') return false;
  std::string_view rest = field.substr(kStart.size() + 1);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return false;
  // Decimal without leading zeros, as the positions are written.
  if (digits > 1 && rest[0] == '0') return false;
  // Fails when the number does not fit a size_t, so an overlong position cannot wrap round to a
  // small one.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, index);
  if (ec != std::errc()) return false;
  std::string_view close = open == '.' ? "." : "].";
  if (rest.substr(digits, close.size()) != close) return false;
  // For "requests.12.avatar" this is 8 + 1 + 2 + 1 = 12, which leaves "avatar"; "requests[3].doc"
  // gives 8 + 1 + 1 + 2 = 12 and "doc". A field with nothing after the prefix is refused.
  prefix = kStart.size() + 1 + digits + close.size();
  return prefix < field.size();
}

// A quoted-string parameter value of a part header.
std::string QuotedParam(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A line break would end the part header early, so it is dropped; quotes and backslashes are
    // escaped instead, turning a"b into a\"b.
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<std::vector<InternalRequest>> DecodeBatchRequests(const boost::json::object& body) {
  std::vector<InternalRequest> requests;
  const auto* list = body.if_contains("requests");
  if (list == nullptr || list->is_null()) return requests;
  if (!list->is_array()) return Fail("requests must be a list");
  requests.reserve(list->get_array().size());
  for (const auto& item : list->get_array()) {
    auto request = DecodeRequest(item, requests.size());
    if (!request) return Fail(request.error());
    requests.push_back(std::move(*request));
  }
  return requests;
}

void AttachBatchFiles(const std::vector<router::UploadedFile>& uploads, std::vector<InternalRequest>& requests) {
  for (const auto& upload : uploads) {
    size_t index = 0;
    size_t prefix = 0;
    // Uploads under other names or beyond the last request are skipped without an error.
    if (!BatchFilePrefix(upload.field, index, prefix) || index >= requests.size()) continue;
    InternalRequest& request = requests[index];
    std::string name = upload.field.substr(prefix);
    // Otherwise the key would be sent twice, as a file part and inside the JSON part. Several
    // uploads under one field gather in one group, in the order received.
    request.body.erase(name);
    auto group = std::find_if(request.files.begin(), request.files.end(),
                              [&](const auto& entry) { return entry.first == name; });
    if (group == request.files.end()) {
      request.files.emplace_back(name, std::vector<router::UploadedFile>{});
      group = std::prev(request.files.end());
    }
    group->second.push_back(upload);
  }
}

validation::Errors ValidateBatchRequests(const std::vector<InternalRequest>& requests, int64_t max_requests) {
  validation::Errors errors;
  if (auto missing = validation::RequiredList(requests.size())) {
    errors.Set("requests", *missing);
    return errors;
  }
  if (static_cast<int64_t>(requests.size()) > max_requests) {
    errors.Set("requests", validation::FieldError{"validation_length_too_long",
                                                  "the length must be no more than {{.max}}",
                                                  {{"min", 0}, {"max", max_requests}}});
    return errors;
  }
  validation::Errors positions;
  for (size_t i = 0; i < requests.size(); ++i) {
    const InternalRequest& request = requests[i];
    validation::Errors members;
    auto method = validation::Required(std::string_view(request.method));
    // The list is consulted for a method that is present. GET passes here but matches no batch
    // action, so it fails later when the sub-request is run.
    if (!method) method = validation::In(request.method, {"GET", "POST", "PUT", "PATCH", "DELETE"});
    if (method) members.Set("method", *method);
    auto url = validation::Required(std::string_view(request.url));
    if (!url) url = validation::Length(request.url, 0, kMaxUrlLength);
    if (url) members.Set("url", *url);
    positions.Set(std::to_string(i), std::move(members));
  }
  errors.Set("requests", std::move(positions));
  return errors;
}

Result<void> WriteMultipartBatchBody(const InternalRequest& request, std::string_view boundary, http::BodyBuffer& out) {
  // One 64 KiB heap buffer serves all files, so a large file is not loaded whole and the sized
  // stack of the processing thread is spared.
  std::string chunk(64 * 1024, '\0');
  for (const auto& [key, files] : request.files) {
    for (const auto& file : files) {
      std::string head = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n",
                                     boundary, QuotedParam(key), QuotedParam(file.filename));
      head += fmt::format("Content-Type: {}\r\n\r\n",
                          file.content_type.empty() ? "application/octet-stream" : QuotedParam(file.content_type));
      if (auto written = out.Write(head); !written) return written;
      std::ifstream in(file.path, std::ios::binary);
      if (!in) return Fail("open batch file " + file.filename);
      while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read comes up short and sets the fail state, yet its bytes still count: a 100
        // KiB file arrives as 65536 and then 36864 bytes. Zero bytes occur for an empty file or
        // one that ends on a chunk boundary.
        if (in.gcount() == 0) break;
        if (auto written = out.Write(std::string_view(chunk.data(), static_cast<size_t>(in.gcount()))); !written) {
          return written;
        }
      }
      // Reaching the end sets eof and fail but not bad, so a normal end is not taken for a read
      // error.
      if (in.bad()) return Fail("read batch file " + file.filename);
      if (auto written = out.Write("\r\n"); !written) return written;
    }
  }
  std::string tail = fmt::format("--{}\r\nContent-Disposition: form-data; name=\"@jsonPayload\"\r\n\r\n", boundary);
  tail += boost::json::serialize(request.body);
  tail += fmt::format("\r\n--{}--\r\n", boundary);
  return out.Write(tail);
}

}  // namespace orvell
