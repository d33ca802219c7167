#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpserver/request.h"
#include "httpserver/response_writer.h"

namespace orvell::http {

// Handles one request on a worker thread. The request's body has been read
// completely before the call. Returning ends the response unless the handler
// called writer.KeepOpen().
using Handler = std::function<void(Request& request, ResponseWriter& writer)>;

struct TlsOptions {
  std::string certificate_file;  // PEM certificate chain
  std::string key_file;          // PEM private key
};

struct ServerOptions {
  // A whole request (head and body) must arrive within `read_timeout`, its
  // head within `header_timeout`. Each write to the client must complete
  // within `write_timeout`. A keep-alive connection may wait `idle_timeout`
  // for its next request (0: the read timeout).
  std::chrono::milliseconds read_timeout = std::chrono::minutes(5);
  std::chrono::milliseconds write_timeout = std::chrono::minutes(5);
  std::chrono::milliseconds header_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds idle_timeout{0};

  // The request line and header fields together; beyond it, or beyond
  // `max_header_fields` fields, or with one field (name or value) longer than
  // `max_field_bytes`, the request gets 431 before any field is stored.
  size_t max_header_bytes = 64 * 1024;
  size_t max_header_fields = 500;
  size_t max_field_bytes = 32 * 1024;
  // Requests whose body exceeds this get 413 and the connection is closed.
  uint64_t max_body_bytes = uint64_t{1} << 30;
  // The body limit of one request, asked once its head has arrived (the
  // request has no body yet); 0 or less: `max_body_bytes` alone. A declared
  // Content-Length above the limit gets 413 at once, a chunked body as soon
  // as it passes it; nothing more of the body is read. Runs on an I/O thread:
  // it must be quick and must not block.
  std::function<int64_t(Request& head)> body_limit;
  // Body bytes kept in memory; the rest goes to a temporary file.
  size_t body_memory_bytes = 1 << 20;

  // 0: one per usable CPU (see UsableCpuCount), at most four.
  unsigned io_threads = 0;
  // 0: four per usable CPU, at least eight, since handlers may block on the
  // database.
  unsigned worker_threads = 0;

  // Serve TLS 1.2+ with this certificate when set.
  std::optional<TlsOptions> tls;

  // Receives the server's own error messages (accept failures, TLS
  // handshakes, exceptions caught at a connection's or a worker's boundary);
  // nothing is logged when empty.
  std::function<void(std::string_view)> error_log;
};

// An HTTP/1.1 server: keep-alive connections, requests handled one at a time
// per connection in arrival order (pipelined requests wait their turn), the
// body read completely before the handler runs on a worker so that a slow
// client never holds a worker.
class Server {
 public:
  static Result<std::unique_ptr<Server>> Create(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds `address` ("127.0.0.1:8090", "[::1]:0", ":80", "localhost:0";
  // port 0 picks a free port) and starts accepting. Returns the bound port.
  // May be called more than once for several listeners.
  Result<uint16_t> Listen(std::string_view address);

  // Stops accepting, closes idle connections, lets requests in flight finish
  // and closes their connections afterwards; after `deadline` every remaining
  // connection is closed. Fails with "context deadline exceeded" when the
  // deadline cut requests short. Waits for the I/O threads to stop, not for
  // handlers that still run on workers (the destructor waits for those).
  Result<void> Shutdown(std::chrono::milliseconds deadline);

  // Marks every running and kept-open response as done (its OnClose
  // callbacks run), so long-running handlers can end early.
  void CancelRequests();

  // Blocks until Shutdown() has completed.
  void Wait();

 // The Asio side; defined in server.cc.
  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A handler that sends GET and HEAD requests to the same host and target over
// HTTPS (302) and answers other methods 400 "Use HTTPS", for the plain HTTP
// listener that accompanies an HTTPS one. `https_port` 0 or 443 leaves the
// port out of the address.
Handler HttpsRedirectHandler(uint16_t https_port = 0);

// The body of the API error form: {"data":{},"message":...,"status":...}.
std::string ErrorBody(int status, std::string_view message);

}  // namespace orvell::http
