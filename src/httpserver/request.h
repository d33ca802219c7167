#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "httpserver/body_buffer.h"
#include "httpserver/headers.h"

namespace orvell::http {

// One parsed request, handed to a handler once its whole body has arrived.
struct Request {
  std::string method;        // as sent, e.g. "GET"
  std::string target;        // the request target as sent, e.g. "/a/b?x=1"
  int version = 11;          // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  int64_t content_length = -1;  // the declared length; -1 when none was declared (chunked)
  std::shared_ptr<BodyBuffer> body = std::make_shared<BodyBuffer>();
  std::string remote_ip;     // the peer's address without port ("127.0.0.1", "::1")
  uint16_t remote_port = 0;
  std::string local_address; // "ip:port" of the listener that accepted the connection
  bool tls = false;

  std::string_view host() const { return headers.Get("Host"); }
  // "ip:port", with the IPv6 address in brackets.
  std::string RemoteAddress() const {
    if (remote_ip.find(':') != std::string::npos) return "[" + remote_ip + "]:" + std::to_string(remote_port);
    return remote_ip + ":" + std::to_string(remote_port);
  }
};

}  // namespace orvell::http
