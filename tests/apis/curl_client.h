/*
 * Performs single blocking HTTP requests against a loopback port with libcurl. Call sets up a
 * fresh handle, libcurl passes the received data to CollectBody and CollectHeader, and these
 * append to the Reply that Call returns. A failed transfer leaves status at 0, so comparing the
 * status also catches connection errors and timeouts.
 */
#pragma once

// A small libcurl client for black-box tests of the API.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace orvell::testing {

struct Reply {
  long status = 0;
  std::string body;
  // Lines as libcurl delivers them, including the status line and the line endings; Header does
  // the trimming.
  std::vector<std::string> header_lines;

  // An unparsable body gives a null value instead of an exception here; a later at() on it throws
  // in the caller.
  boost::json::value Json() const {
    boost::system::error_code ec;
    auto value = boost::json::parse(body, ec);
    return ec ? boost::json::value() : value;
  }
  // The value of header `name` (any letter case), "" when absent.
  std::string Header(std::string name) const {
    // The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& line : header_lines) {
      auto colon = line.find(':');
      // Passes over the status line and the blank line that ends the headers.
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      if (key != name) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Turns "gzip\r\n" into "gzip". For a blank value find_last_not_of gives npos, and npos + 1
      // wraps to 0, which erases everything.
      value.erase(value.find_last_not_of("\r\n ") + 1);
      return value;
    }
    return "";
  }
};

// May run several times per response, so it appends. Returning anything but the full byte count
// would make libcurl abort the transfer.
inline size_t CollectBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

inline size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(data, size * count);
  return size * count;
}

// One request; `token` goes into the Authorization header, `headers` are
// added as they are. Redirects are not followed.
inline Reply Call(int port, const std::string& method, const std::string& path, const std::string& json = "",
                  const std::string& token = "", const std::vector<std::string>& headers = {}) {
  Reply reply;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string auth = "Authorization: " + token;
  if (!token.empty()) list = curl_slist_append(list, auth.c_str());
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Otherwise libcurl would resolve "/../" itself, and the climbing paths would not reach the
  // server as written.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Setting the fields alone would imply POST, but CURLOPT_CUSTOMREQUEST keeps the given method.
  // libcurl does not copy the text, so json must outlive the transfer.
  if (!json.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.header_lines);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // Freed only after the transfer, because the handle refers to the list without copying it.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

inline std::string Escape(const std::string& text) {
  CURL* curl = curl_easy_init();
  char* escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
  // Copied before curl_free releases the buffer, which libcurl allocated.
  std::string out(escaped);
  curl_free(escaped);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace orvell::testing
