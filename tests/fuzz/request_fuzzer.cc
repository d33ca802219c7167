// libFuzzer target for the request path: raw bytes are parsed as an HTTP
// request with the server's parser and limits, then routed through a router
// whose routes bind bodies (JSON, url-encoded, multipart with files), build
// the request info, read path values and serve static paths.

#include <cstddef>
#include <cstdint>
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

orvell::http::Handler BuildHandler() {
  using Router = orvell::router::Router<FuzzEvent>;
  // Static, so that the router outlives the returned handler, whatever that handler still refers
  // to. The callback makes one event for each request.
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
  // The field name comes from the URL, so one input picks both the multipart content and the name
  // that is looked up in it.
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
  // The root is a directory that nothing here creates; the route is there to run the handling of
  // arbitrary paths, not to deliver files.
  router.GET("/static/{path...}", [](FuzzEvent& e) {
    return orvell::router::ServeStatic(e, "/nonexistent-orvell-fuzz-root", true);
  });
  auto handler = router.BuildMux();
  // The routes are fixed, so a failure here is a mistake in this harness and not a finding about
  // the input. It stops the run at the first input.
  if (!handler) __builtin_trap();
  return *handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const orvell::http::Handler handler = BuildHandler();
  static const orvell::http::ServerOptions options = [] {
    orvell::http::ServerOptions o;
    // Small limits let short inputs reach the code behind them: a body of 5000 bytes is already
    // over the 4096 of body_memory_bytes, yet far below the body limit of 262144.
    o.max_header_bytes = 16 * 1024;
    o.max_body_bytes = 256 * 1024;
    o.body_memory_bytes = 4 * 1024;
    return o;
  }();
  auto parsed = orvell::http::ParseRequest(std::string_view(reinterpret_cast<const char*>(data), size), options);
  // A refused request is a normal outcome. For accepted ones the response is not checked either;
  // the target looks for crashes only.
  if (!parsed) return 0;
  NullWriter writer;
  handler(parsed->request, writer);
  return 0;
}
