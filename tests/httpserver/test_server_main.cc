// A small server for black-box tests of the HTTP server and the router: a
// few routes and middlewares on a loopback port, shut down gracefully on
// SIGTERM. Prints "listening on <port>" once it accepts connections.
//
// Flags: --listen ADDR, --cert FILE --key FILE (TLS), --redirect-listen ADDR
// (plain listener redirecting to HTTPS), --static DIR, --max-body BYTES,
// --header-timeout-ms N, --read-timeout-ms N, --write-timeout-ms N,
// --idle-timeout-ms N, --shutdown-ms N.

#include <signal.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "httpserver/server.h"
#include "router/file_serving.h"
#include "router/request_info.h"
#include "router/router.h"

namespace {

using orvell::router::HandlerResult;

// Adds nothing to Event but inherits its constructors, so the factory in main can build one from a
// request and a writer.
struct TestEvent : orvell::router::Event {
  using Event::Event;
};

using Group = orvell::router::RouterGroup<TestEvent>;
using Handler = orvell::router::Handler<TestEvent>;

// The values here are the defaults; ParseFlags overwrites only the fields named on the command
// line.
struct Flags {
  // Port 0 asks the system for a free port, so clients learn the real one from the printed line.
  std::string listen = "127.0.0.1:0";
  // Empty means that main creates no redirect listener.
  std::string redirect_listen;
  // An empty cert leaves TLS off in main, whatever key holds.
  std::string cert, key, static_dir = ".";
  // 1 << 20 is 1048576 bytes, or 1 MiB.
  uint64_t max_body = 1 << 20;
  long header_timeout_ms = 60000, read_timeout_ms = 300000, write_timeout_ms = 300000, shutdown_ms = 1000;
  long idle_timeout_ms = 0;
};

// Appends `tag` to the X-Order response header, then continues.
Handler Tag(std::string tag, std::string id, int priority) {
  // The tag is copied into the lambda because the handler outlives this call. The id is what a
  // group passes to Unbind, as /quiet does with "api".
  return Handler{[tag](TestEvent& e) -> HandlerResult {
                   auto& h = e.response().header();
                   std::string order(h.Get("X-Order"));
                   // With X-Order at "early", the tag "root" makes it "early,root"; the first tag
                   // stands alone, without a comma.
                   h.Set("X-Order", order.empty() ? tag : order + "," + tag);
                   // The header is set before Next, so the tag is in place before a later handler
                   // writes the response.
                   return e.Next();
                 },
                 std::move(id), priority};
}

// Keeps only the listed top-level members of an object.
orvell::Result<boost::json::value> PickTopLevel(const boost::json::value& data, std::string_view fields) {
  // Anything but an object comes back unchanged, so the objects inside an array keep all their
  // members.
  if (!data.is_object()) return data;
  boost::json::object picked;
  size_t start = 0;
  // For "id,name" the first pass takes "id" and moves start to 3; the second finds no comma, takes
  // "name" and breaks. With an empty list, start equals the size and a single pass looks up the
  // empty name.
  while (start <= fields.size()) {
    size_t comma = fields.find(',', start);
    std::string_view name = fields.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Names are matched as they stand, without trimming. One that the object lacks is left out,
    // not added as null.
    if (const auto* value = data.get_object().if_contains(name)) picked[name] = *value;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return boost::json::value(std::move(picked));
}

void AddRoutes(orvell::router::Router<TestEvent>& router, const Flags& flags) {
  router.Bind(orvell::router::WwwRedirect<TestEvent>({"www.example.test"}));
  // Registered in the order late, early, root, but with priorities 10, -10 and 0, so X-Order shows
  // which of the two orders the router follows.
  router.Bind(Tag("late", "late", 10));
  router.Bind(Tag("early", "early", -10));
  router.Bind(Tag("root", "root", 0));

  Group& api = router.Group("/api");
  api.Bind(Tag("api", "api", 0));
  api.GET("/health", [](TestEvent& e) {
    return e.JSON(200, {{"message", "API is healthy."}, {"code", 200}, {"data", boost::json::object()}});
  });
  api.GET("/hello/{name}", [](TestEvent& e) { return e.String(200, fmt::format("hello {}", e.PathValue("name"))); });
  api.GET("/items/{id}", [](TestEvent& e) { return e.String(200, fmt::format("item {}", e.PathValue("id"))); });
  // This path also fits /items/{id}, which is registered first, so the body tells which of the two
  // patterns was chosen.
  api.GET("/items/special", [](TestEvent& e) { return e.String(200, "special item"); });
  // The method goes into the body so that a client can tell what the handler received.
  api.Any("/items/{id}/any", [](TestEvent& e) { return e.String(200, "any " + e.request().method); });
  // The brackets make an empty rest visible as "rest []".
  api.GET("/files/{path...}", [](TestEvent& e) { return e.String(200, fmt::format("rest [{}]", e.PathValue("path"))); });
  api.GET("/exact/{$}", [](TestEvent& e) { return e.String(200, "exact"); });
  api.GET("/tree/", [](TestEvent& e) { return e.String(200, "tree " + e.Path()); });
  api.POST("/echo", [](TestEvent& e) -> HandlerResult {
    boost::json::object body;
    if (auto bound = e.BindBody(body); !bound) {
      return std::unexpected(e.BadRequestError("Failed to read the request body.", nullptr));
    }
    // The body is written back from the parsed object, so the reply shows what BindBody understood
    // and not the raw bytes.
    return e.JSON(200, body);
  });
  api.POST("/info", [](TestEvent& e) -> HandlerResult {
    // Set before BuildRequestInfo runs, so the value is already on the event when the info is
    // built.
    e.Set("infoContext", std::string("test"));
    auto info = orvell::router::BuildRequestInfo(e);
    if (!info) return std::unexpected(info.error());
    return e.JSON(200, info->ToJson());
  });
  api.POST("/upload", [](TestEvent& e) -> HandlerResult {
    auto files = e.FindUploadedFiles("file");
    if (!files) return std::unexpected(e.BadRequestError(files.error().message()));
    boost::json::array list;
    for (const auto& file : *files) {
      list.push_back({{"name", file.filename}, {"size", file.size}, {"type", file.content_type}});
    }
    // A failed bind is ignored on purpose: the reply still lists the files.
    boost::json::object fields;
    (void)e.BindBody(fields);
    return e.JSON(200, {{"files", list}, {"fields", fields}});
  });
  api.GET("/slow", [](TestEvent& e) {
    // atol needs a terminated string, hence the copy. Text that is not a number gives 0, and the
    // reply comes without delay.
    long ms = std::atol(std::string(orvell::router::FirstValue(e.Query(), "ms")).c_str());
    // Keeps the request in flight for a chosen time, for example past a timeout or into a
    // shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return e.String(200, "done");
  });
  api.GET("/stream", [](TestEvent& e) -> HandlerResult {
    e.response().header().Set("Content-Type", "text/plain");
    for (int i = 0; i < 3; ++i) {
      if (auto r = e.response().Write(fmt::format("part {}\n", i)); !r) return std::unexpected(r.error());
      // A flush after each part, with a pause behind it, lets a client see the parts arrive one by
      // one.
      if (auto r = e.Flush(); !r) return std::unexpected(r.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  });
  api.GET("/events", [](TestEvent& e) -> HandlerResult {
    // A response that outlives the handler and is written from another thread.
    e.response().header().Set("Content-Type", "text/event-stream");
    e.response().WriteHeader(200);
    (void)e.Flush();
    // The thread gets its own copy of this handle and must not use the event, because the handler
    // returns while the thread is still running.
    auto stream = e.response().KeepOpen();
    std::thread([stream] {
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The blank line ends one server-sent event. The first failed write or flush ends the
        // thread, since nobody is left to read the rest.
        if (!stream->Write(fmt::format("id:{}\ndata:tick\n\n", i)) || !stream->Flush()) return;
      }
      stream->Close();
    }).detach();
    return {};
  });
  api.GET("/big", [](TestEvent& e) {
    long n = std::atol(std::string(orvell::router::FirstValue(e.Query(), "n")).c_str());
    // n=3 gives "xxx"; the whole body is built in memory before it is sent.
    return e.Blob(200, "application/octet-stream", std::string(static_cast<size_t>(n), 'x'));
  });
  api.GET("/error/{kind}", [](TestEvent& e) -> HandlerResult {
    std::string_view kind = e.PathValue("kind");
    if (kind == "forbidden") return std::unexpected(e.ForbiddenError("", nullptr));
    // The distinctive text lets a test search the response for it.
    if (kind == "plain") return std::unexpected(orvell::router::ApiError(orvell::Error("secret internal detail")));
    // Built like "plain" except for the text, so a different response can only come from the
    // message.
    if (kind == "norows") return std::unexpected(orvell::router::ApiError(orvell::Error("sql: no rows in result set")));
    if (kind == "validation") {
      // One member is a code and message pair, the other a bare string, to show what the error
      // response makes of each shape.
      boost::json::value data = {{"title", {{"code", "validation_required"}, {"message", "cannot be blank"}}},
                                 {"raw", "leaky error text"}};
      return std::unexpected(e.BadRequestError("failed to create record", data));
    }
    // 200 is not a redirect status, so this shows how Redirect treats a status outside the 3xx
    // range.
    if (kind == "redirect200") return e.Redirect(200, "/elsewhere");
    // The 202 response is written first and the error returned afterwards, when a reply already
    // exists.
    if (kind == "partial") {
      (void)e.String(202, "partial");
      return std::unexpected(e.BadRequestError());
    }
    // Leaves the handler as an exception rather than as an error result, which is the other way a
    // handler can fail.
    if (kind == "throw") throw std::runtime_error("handler exploded");
    // Any kind not named above ends here.
    return e.NoContent(204);
  });
  api.GET("/fields", [](TestEvent& e) {
    int status = std::atoi(std::string(orvell::router::FirstValue(e.Query(), "status")).c_str());
    // A missing or non-numeric status is read as 0 and becomes 200. Two members give the field
    // picker something to remove: "id" alone leaves {"id":"abc"}.
    return e.JSON(status == 0 ? 200 : status, {{"id", "abc"}, {"name", "n"}});
  });
  api.GET("/redirect", [](TestEvent& e) {
    // The target passes through SafeRedirectPath first, so the Location shows what that made of
    // the given value.
    return e.Redirect(302, orvell::router::SafeRedirectPath(orvell::router::FirstValue(e.Query(), "to")));
  });
  api.GET("/ip", [](TestEvent& e) {
    // Only the exact text "1" counts; "true" leaves it off.
    bool leftmost = orvell::router::FirstValue(e.Query(), "leftmost") == "1";
    return e.String(200, e.RealIP({"X-Forwarded-For"}, leftmost));
  });

  // A child group that unbinds the "api" middleware for its routes only.
  Group& quiet = api.Group("/quiet");
  quiet.Unbind({"api"});
  quiet.GET("/x", [](TestEvent& e) { return e.String(200, "quiet"); });
  // This tag belongs to the one route, so /quiet/x does not get it.
  quiet.GET("/own", [](TestEvent& e) { return e.String(200, "own"); }).Bind(Tag("route", "", 5));

  // Copied into both handlers, which run long after this local is gone. The two routes serve the
  // same directory and differ only in the last argument.
  std::filesystem::path root = flags.static_dir;
  router.GET("/static/{path...}", [root](TestEvent& e) { return orvell::router::ServeStatic(e, root, false); });
  router.GET("/spa/{path...}", [root](TestEvent& e) { return orvell::router::ServeStatic(e, root, true); });
}

// Returns false for an unknown name or a missing value; flags read before that point have already
// been stored.
bool ParseFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Each flag takes a value, so a name in last place is an error: in "--cert a.pem --key" the
    // third argument has nothing after it.
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    // A repeated flag keeps its last value. In the numeric flags, text that does not begin with a
    // number becomes 0 instead of an error.
    if (name == "--listen") flags.listen = value;
    else if (name == "--redirect-listen") flags.redirect_listen = value;
    else if (name == "--cert") flags.cert = value;
    else if (name == "--key") flags.key = value;
    else if (name == "--static") flags.static_dir = value;
    else if (name == "--max-body") flags.max_body = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "--header-timeout-ms") flags.header_timeout_ms = std::atol(value.c_str());
    else if (name == "--idle-timeout-ms") flags.idle_timeout_ms = std::atol(value.c_str());
    else if (name == "--read-timeout-ms") flags.read_timeout_ms = std::atol(value.c_str());
    else if (name == "--write-timeout-ms") flags.write_timeout_ms = std::atol(value.c_str());
    else if (name == "--shutdown-ms") flags.shutdown_ms = std::atol(value.c_str());
    else return false;
  }
  return true;
}

}  // namespace

// Exit codes: 2 for bad flags, 1 when setup or the main server's shutdown fails, 0 after a clean
// stop.
int main(int argc, char** argv) {
  Flags flags;
  if (!ParseFlags(argc, argv, flags)) {
    std::fprintf(stderr, "usage: %s [--listen ADDR] [--cert FILE --key FILE] ...\n", argv[0]);
    return 2;
  }
  // Signals are taken by sigwait below; block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // New threads inherit this mask. A thread with SIGTERM unblocked could take its default action
  // and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  orvell::router::Router<TestEvent> router([](orvell::http::Request& request, orvell::http::ResponseWriter& writer) {
    auto event = std::make_unique<TestEvent>(request, writer);
    // Set before the event is handed over, so no handler meets an event without a picker.
    event->SetFieldPicker(PickTopLevel);
    return orvell::router::Router<TestEvent>::Created{std::move(event), nullptr};
  });
  AddRoutes(router, flags);
  // Must follow AddRoutes. A failure to build the router ends the program before a port is opened.
  auto handler = router.BuildMux();
  if (!handler) {
    std::fprintf(stderr, "build router: %s\n", handler.error().message().c_str());
    return 1;
  }

  orvell::http::ServerOptions options;
  options.header_timeout = std::chrono::milliseconds(flags.header_timeout_ms);
  options.idle_timeout = std::chrono::milliseconds(flags.idle_timeout_ms);
  options.read_timeout = std::chrono::milliseconds(flags.read_timeout_ms);
  options.write_timeout = std::chrono::milliseconds(flags.write_timeout_ms);
  options.max_body_bytes = flags.max_body;
  options.body_memory_bytes = 64 * 1024;
  // The precision is given because a string_view need not end in a null character.
  options.error_log = [](std::string_view message) { std::fprintf(stderr, "%.*s\n", int(message.size()), message.data()); };
  if (!flags.cert.empty()) options.tls = orvell::http::TlsOptions{flags.cert, flags.key};

  // The handler is moved into the server and must not be used after this.
  auto server = orvell::http::Server::Create(options, std::move(*handler));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  // Returns the port in use, which differs from the flag when that asks for port 0. The redirect
  // handler below needs it too, so this listener comes first.
  auto port = (*server)->Listen(flags.listen);
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().message().c_str());
    return 1;
  }

  // Declared outside the block so that the server lives until the shutdown below; null means there
  // is none.
  std::unique_ptr<orvell::http::Server> redirect_server;
  uint16_t redirect_port = 0;
  if (!flags.redirect_listen.empty()) {
    orvell::http::ServerOptions plain;
    plain.worker_threads = 2;
    auto created = orvell::http::Server::Create(plain, orvell::http::HttpsRedirectHandler(*port));
    if (!created) return 1;
    redirect_server = std::move(*created);
    auto bound = redirect_server->Listen(flags.redirect_listen);
    if (!bound) {
      std::fprintf(stderr, "%s\n", bound.error().message().c_str());
      return 1;
    }
    redirect_port = *bound;
  }

  // Printed before the "listening" line, so a reader that waits for that line already has both
  // ports.
  if (redirect_server) std::printf("redirect on %u\n", redirect_port);
  std::printf("listening on %u\n", *port);
  // Output to a pipe is buffered, and main blocks next; without the flush a waiting test would not
  // see the port.
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&signals, &signal_number);
  std::printf("shutting down\n");
  std::fflush(stdout);
  // The result is dropped: only the main server decides the exit code. Each server gets the full
  // time limit, not a shared one.
  if (redirect_server) (void)redirect_server->Shutdown(std::chrono::milliseconds(flags.shutdown_ms));
  auto stopped = (*server)->Shutdown(std::chrono::milliseconds(flags.shutdown_ms));
  if (!stopped) {
    std::printf("%s\n", stopped.error().message().c_str());
    return 1;
  }
  std::printf("stopped\n");
  return 0;
}
