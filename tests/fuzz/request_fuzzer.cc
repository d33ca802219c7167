// libFuzzer target for the request path: raw bytes are parsed as an HTTP
// request with the server's parser and limits, then routed through a router
// whose routes bind bodies (JSON, url-encoded, multipart with files), build
// the request info, read path values and serve static paths. The same bytes
// then go over a loopback connection to a server running that router, so
// that they pass the connection's own reading, limits and worker dispatch.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "httpserver/request_parser.h"
#include "router/file_serving.h"
#include "router/request_info.h"
#include "router/router.h"

namespace {

using orvell::router::HandlerResult;

// Stands in for a connection: it keeps the status, the headers and a byte count, and drops the
// body text. Write and Flush report success, so a handler sees no send error here.
class NullWriter : public orvell::http::ResponseWriter {
 public:
  orvell::http::Headers& header() override { return headers_; }
  void WriteHeader(int code) override {
    // The first status wins: after WriteHeader(204), a later WriteHeader(500) leaves 204. A Write
    // before any status sets 200, while Flush leaves the status at 0.
    if (status_ == 0) status_ = code;
  }
  orvell::Result<void> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    bytes_ += data.size();
    return {};
  }
  orvell::Result<void> Flush() override { return {}; }
  bool Written() const override { return status_ != 0; }
  int Status() const override { return status_; }
  std::shared_ptr<orvell::http::ResponseWriter> KeepOpen() override { return nullptr; }
  void Close() override {}
  bool Done() const override { return false; }
  void OnClose(std::function<void()>) override {}

 private:
  orvell::http::Headers headers_;
  int status_ = 0;
  size_t bytes_ = 0;
};

struct FuzzEvent : orvell::router::Event {
  using Event::Event;
};

using FuzzRouter = orvell::router::Router<FuzzEvent>;

FuzzRouter::Service BuildService() {
  using Router = FuzzRouter;
  static Router router([](orvell::http::Request& request, orvell::http::ResponseWriter& writer) {
    return Router::Created{std::make_unique<FuzzEvent>(request, writer), nullptr};
  });
  router.BindFunc([](FuzzEvent& e) { return e.Next(); });
  auto& api = router.Group("/api");
  api.Any("/bind", [](FuzzEvent& e) -> HandlerResult {
    boost::json::object body;
    if (auto r = e.BindBody(body); !r) return r;
    return e.JSON(200, body);
  });
  api.Any("/upload/{field}", [](FuzzEvent& e) -> HandlerResult {
    auto files = e.FindUploadedFiles(e.PathValue("field"));
    if (!files) return std::unexpected(e.BadRequestError());
    return e.NoContent(204);
  });
  api.Any("/info/{id}/{rest...}", [](FuzzEvent& e) -> HandlerResult {
    auto info = orvell::router::BuildRequestInfo(e);
    if (!info) return std::unexpected(info.error());
    return e.JSON(200, info->ToJson());
  });
  api.GET("/ip", [](FuzzEvent& e) { return e.String(200, e.RealIP({"X-Forwarded-For", "X-Real-Ip"}, false)); });
  router.GET("/static/{path...}", [](FuzzEvent& e) {
    return orvell::router::ServeStatic(e, "/nonexistent-orvell-fuzz-root", true);
  });
  // A route with a small body limit, which the server asks before reading.
  api.POST("/small", [](FuzzEvent& e) { return e.NoContent(204); })
      .Bind(orvell::router::Handler<FuzzEvent>{[](FuzzEvent& e) { return e.Next(); }, "limit", -990,
                                               [](FuzzEvent&) -> int64_t { return 64; }});
  auto service = router.Build();
  if (!service) __builtin_trap();
  return std::move(*service);
}

orvell::http::ServerOptions FuzzOptions() {
  orvell::http::ServerOptions o;
  o.max_header_bytes = 16 * 1024;
  o.max_body_bytes = 256 * 1024;
  o.body_memory_bytes = 4 * 1024;
  o.read_timeout = std::chrono::seconds(2);
  o.header_timeout = std::chrono::seconds(2);
  o.write_timeout = std::chrono::seconds(2);
  o.io_threads = 1;
  o.worker_threads = 2;
  return o;
}

// The server on a loopback port, for the whole run.
struct LoopbackServer {
  std::unique_ptr<orvell::http::Server> server;
  uint16_t port = 0;
};

LoopbackServer& Loopback(const FuzzRouter::Service& service) {
  static LoopbackServer loopback = [&] {
    LoopbackServer made;
    auto options = FuzzOptions();
    options.body_limit = service.body_limit;
    auto server = orvell::http::Server::Create(options, service.handler);
    if (!server) __builtin_trap();
    auto port = (*server)->Listen("127.0.0.1:0");
    if (!port) __builtin_trap();
    made.server = std::move(*server);
    made.port = *port;
    return made;
  }();
  return loopback;
}

// Sends `data`, ends the sending side and reads until the server closes.
void SendOverLoopback(uint16_t port, const uint8_t* data, size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char buffer[16384];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzRouter::Service service = BuildService();
  static const orvell::http::ServerOptions options = FuzzOptions();
  auto parsed = orvell::http::ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size), options);
  if (parsed) {
    NullWriter writer;
    service.handler(parsed->request, writer);
  }
  SendOverLoopback(Loopback(service).port, data, size);
  return 0;
}
