// The health route behind the real server and router, for bench/http.sh.
// Usage: orvell-http-bench-server [--io-threads N] [--workers N]
// Prints "listening on <port>" and serves 127.0.0.1 until SIGTERM/SIGINT.

#include <signal.h>

#include <boost/json/object.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "httpserver/server.h"
#include "router/router.h"

namespace {

struct BenchEvent : orvell::router::Event {
  using Event::Event;
};

}  // namespace

int main(int argc, char** argv) {
  orvell::http::ServerOptions options;
  // Arguments are read as pairs of flag and value. A last flag without a value is ignored, and so
  // are unknown names.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    unsigned value = static_cast<unsigned>(std::atoi(argv[i + 1]));
    if (name == "--io-threads") options.io_threads = value;
    if (name == "--workers") options.worker_threads = value;
  }
  // Blocked before the server is created, because threads started later inherit the mask. A thread
  // with these signals unblocked could take one by its default action and end the process before
  // sigwait sees it.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  using Router = orvell::router::Router<BenchEvent>;
  Router router([](orvell::http::Request& request, orvell::http::ResponseWriter& writer) {
    return Router::Created{std::make_unique<BenchEvent>(request, writer), nullptr};
  });
  auto& api = router.Group("/api");
  api.Group("/health").GET("", [](BenchEvent& e) {
    return e.JSON(200, {{"message", "API is healthy."}, {"code", 200}, {"data", boost::json::object()}});
  });
  auto handler = router.BuildMux();
  if (!handler) return 1;
  auto server = orvell::http::Server::Create(options, std::move(*handler));
  if (!server) return 1;
  // Port 0 asks the system for a free port; the one chosen is printed below for the calling
  // script.
  auto port = (*server)->Listen("127.0.0.1:0");
  if (!port) return 1;
  std::printf("listening on %u\n", *port);
  std::fflush(stdout);
  int signal_number = 0;
  // The main thread waits here while the server answers requests, then shuts it down with a limit
  // of one second.
  sigwait(&signals, &signal_number);
  return (*server)->Shutdown(std::chrono::seconds(1)) ? 0 : 1;
}
