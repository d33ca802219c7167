/*
 * Runs a handler in-process, with no socket, so that tests can check what it wrote. A test builds
 * a request from plain strings, hands it to Serve with the handler, and then reads the status,
 * headers and body kept by the in-memory writer. Status 0 stands for a response that has not
 * started; a body write, a flush or a nonzero code ends that state.
 */
#pragma once

#include <memory>
#include <string>

#include "httpserver/request.h"
#include "httpserver/response_writer.h"
#include "router/router.h"

namespace orvell::router::testing {

// A response writer that keeps everything in memory.
class RecordingWriter : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void WriteHeader(int code) override {
    // The first code sticks: 404 followed by 500 stays 404, and a body write beforehand fixes it
    // at 200.
    if (status == 0) status = code;
  }
  Result<void> Write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
    return {};
  }
  Result<void> Flush() override {
    if (status == 0) status = 200;
    return {};
  }
  bool Written() const override { return status != 0; }
  int Status() const override { return status; }
  std::shared_ptr<http::ResponseWriter> KeepOpen() override { return nullptr; }
  void Close() override {}
  bool Done() const override { return false; }
  void OnClose(std::function<void()>) override {}

  http::Headers headers;
  int status = 0;
  std::string body;
};

inline http::Request MakeRequest(std::string method, std::string target, std::string body = {},
                                 std::string content_type = {}) {
  http::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.remote_ip = "127.0.0.1";
  if (!content_type.empty()) request.headers.Add("Content-Type", content_type);
  // Counted in bytes from the argument, so an empty body is announced as length 0.
  request.content_length = static_cast<int64_t>(body.size());
  (void)request.body->Write(body);
  return request;
}

struct TestEvent : Event {
  using Event::Event;
};

inline Router<TestEvent> MakeRouter() {
  return Router<TestEvent>([](http::Request& request, http::ResponseWriter& writer) {
    return Router<TestEvent>::Created{std::make_unique<TestEvent>(request, writer), nullptr};
  });
}

// Runs one request through `handler` and returns what was written.
inline RecordingWriter Serve(const http::Handler& handler, http::Request request) {
  RecordingWriter writer;
  handler(request, writer);
  return writer;
}

}  // namespace orvell::router::testing
