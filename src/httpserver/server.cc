// The Asio/Beast side of the server: listeners, connections, request parsing
// and the hand-off of requests to the worker pool. Kept in this one
// translation unit so that the heavy headers compile once.

#include "httpserver/server.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/cpu_count.h"
#include "httpserver/connection_writer.h"
#include "httpserver/request_parser.h"
#include "httpserver/status_text.h"
#include "httpserver/worker_pool.h"

namespace orvell::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Awaiting with this token yields the error code as part of a tuple instead of throwing, which is
// why the awaits below unpack [ec, n] and test ec.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kReadChunk = 16 * 1024;

// A Beast body that appends what arrives to a BodyBuffer (memory first, then
// a temporary file), so large uploads do not stay in memory.
struct SpoolBody {
  using value_type = std::shared_ptr<BodyBuffer>;

  // Holds a reference to the message's shared_ptr, not a copy of it. The BodyBuffer that Run and
  // ParseRequest assign after constructing the parser is therefore the one put() writes to.
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      // Counts the bytes stored so far, since the parser must learn how much was taken even when a
      // later buffer fails.
      std::size_t total = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        auto written = body_->Write({static_cast<const char*>(buffer.data()), buffer.size()});
        if (!written) {
          // This error is not in Beast's HTTP category, so ClassifyReadError gives it status 0 and
          // the connection ends without an answer.
          ec = asio::error::no_buffer_space;
          return total;
        }
        total += buffer.size();
      }
      ec = {};
      return total;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The request parser, with the limits on header fields checked as each
// field is parsed and before it is stored: Beast's field storage throws on a
// name or value of 64 KiB or more, and a flood of small fields costs memory
// and time in every layer that copies them.
class RequestParser final : public bhttp::request_parser<SpoolBody> {
 public:
  void field_limits(size_t max_fields, size_t max_field_bytes) {
    max_fields_ = max_fields;
    // Beast cannot store a field of 65533 bytes or more at all.
    max_field_bytes_ = std::min<size_t>(max_field_bytes, 65000);
  }

 private:
  void on_field_impl(bhttp::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (++fields_ > max_fields_ || name_string.size() > max_field_bytes_ || value.size() > max_field_bytes_) {
      ec = bhttp::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }

  size_t max_fields_ = 500;
  size_t max_field_bytes_ = 32 * 1024;
  size_t fields_ = 0;
};

// Whether a live flag still allows posting to the I/O context.
struct LiveFlag {
  // A wake function holds this mutex while it checks `alive` and posts, so ~Impl cannot clear the
  // flag and destroy the I/O contexts in the middle of a post.
  std::mutex mu;
  bool alive = true;
};

// Lets Impl keep plain and TLS sessions in one map. The calls come from threads other than the
// connection's own, so an implementation has to post to the connection's executor or lock what it
// touches.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the connection when it waits for a request; otherwise it closes after the current response.
  virtual void BeginShutdown() = 0;
  // Closes the connection now.
  virtual void ForceClose() = 0;
  // Leaves the socket alone: it reaches the writer of the request in progress, if there is one, on
  // the caller's thread.
  virtual void CancelRequest() = 0;
};

struct ParseFailure {
  int status = 0;  // 0: close without answering
  std::string message;
};

ParseFailure ClassifyReadError(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return {431, "Request header fields too large."};
  if (ec == bhttp::error::body_limit) return {413, "Request entity too large."};
  if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension) {
    return {400, "Invalid chunked request body."};
  }
  if (ec == bhttp::error::bad_method || ec == bhttp::error::bad_target || ec == bhttp::error::bad_version) {
    return {400, "Malformed request line."};
  }
  if (ec == bhttp::error::bad_content_length) return {400, "Invalid Content-Length header."};
  // Chunked not last, or together with Content-Length: the body's length
  // cannot be told reliably.
  if (ec == bhttp::error::bad_transfer_encoding) return {400, "Invalid Transfer-Encoding header."};
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == beast::error::timeout) {
    return {};
  }
  if (std::string_view(ec.category().name()) == "beast.http") return {400, "Malformed request."};
  return {};
}

std::string ErrorResponse(int status, std::string_view message) {
  // Ends in a newline like every JSON answer of the API.
  std::string body = ErrorBody(status, message) + "\n";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, StatusText(status), HttpDateNow(), body.size(), body);
}

void ConfigureParser(RequestParser& parser, const ServerOptions& options) {
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.field_limits(options.max_header_fields, options.max_field_bytes);
  parser.body_limit(options.max_body_bytes);
  parser.get().body() = std::make_shared<BodyBuffer>(options.body_memory_bytes);
}

// The request line, header fields and declared length of a parsed head.
void FillHead(Request& request, RequestParser& parser) {
  const auto& message = parser.get();
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = static_cast<int>(message.version());
  request.headers.Reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) request.headers.Add(field.name_string(), field.value());
  if (auto length = parser.content_length()) request.content_length = static_cast<int64_t>(*length);
  else if (!parser.chunked()) request.content_length = 0;
}

}  // namespace

std::string ErrorBody(int status, std::string_view message) {
  // Going through boost::json rather than formatting text escapes quotes and control characters in
  // `message`.
  boost::json::object body;
  body["data"] = boost::json::object();
  body["message"] = message;
  body["status"] = status;
  return boost::json::serialize(body);
}

struct Server::Impl {
  ServerOptions options;
  Handler handler;
  std::optional<asio::ssl::context> tls_context;

  std::mutex mu;
  std::condition_variable sessions_changed;
  // Keyed by the raw pointer because a session erases itself from its destructor, when its weak
  // pointers have already expired. The weak values let the server reach sessions without keeping
  // them open.
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> sessions;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  bool stopped = false;  // Shutdown() has completed
  std::atomic<bool> shutting_down{false};
  // Shared with the wake functions, which a kept-open response may hold for longer than this
  // object exists.
  std::shared_ptr<LiveFlag> live = std::make_shared<LiveFlag>();

  // Declared after everything the connections touch, so they go first.
  WorkerPool workers;
  // One I/O context per I/O thread, each connection on one of them: a context
  // run by several threads hands its work between them through a shared
  // lock and condition variable, a thread wake-up for nearly every request.
  struct IoLoop {
    // The argument is Asio's concurrency hint: one thread runs this context.
    asio::io_context io{1};
    // Keeps run() from returning while the context has no connection; StopIo resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  };
  std::vector<std::unique_ptr<IoLoop>> io_loops;
  std::atomic<size_t> next_loop{0};
  std::vector<std::thread> io_threads;

  Impl(ServerOptions opts, Handler h, unsigned worker_count, unsigned io_count)
      : options(std::move(opts)),
        handler(std::move(h)),
        workers(worker_count, UsableCpuCount()) {
    for (unsigned i = 0; i < std::max(1u, io_count); ++i) io_loops.push_back(std::make_unique<IoLoop>());
  }

  // The resolver and the acceptors use this context; accepted connections are spread over all of
  // them by NextIo().
  asio::io_context& MainIo() { return io_loops.front()->io; }
  // The context of the next connection, in turn.
  asio::io_context& NextIo() { return io_loops[next_loop.fetch_add(1, std::memory_order_relaxed) % io_loops.size()]->io; }

  ~Impl() {
    // After Shutdown() the thread list is empty and this step is skipped. It is also empty when
    // Create fails before starting the threads.
    if (!io_threads.empty()) {
      StopIo(std::chrono::milliseconds(0));
    }
    // Workers hold `this` and may still post wakes, so they are joined while the I/O contexts
    // exist. Only then is the flag cleared, which turns later wakes from kept-open handles into
    // no-ops.
    workers.Join();
    {
      std::lock_guard lock(live->mu);
      live->alive = false;
    }
  }

  // Takes no lock and is called from worker and I/O threads alike, so `error_log` must cope with
  // concurrent calls.
  void Log(std::string_view message) {
    if (options.error_log) options.error_log(message);
  }

  void Register(SessionBase* session, std::weak_ptr<SessionBase> weak) {
    std::lock_guard lock(mu);
    sessions.emplace(session, std::move(weak));
  }

  void Unregister(SessionBase* session) {
    {
      // The lock ends before the notification, so a thread woken in StopIo does not at once block
      // on the mutex held here.
      std::lock_guard lock(mu);
      sessions.erase(session);
    }
    sessions_changed.notify_all();
  }

  std::vector<std::shared_ptr<SessionBase>> LiveSessions() {
    // Collects strong references under the lock and hands them to the caller. A last reference is
    // thus dropped after `mu` is released, which matters because ~Session takes `mu` again through
    // Unregister.
    std::vector<std::shared_ptr<SessionBase>> live_sessions;
    std::lock_guard lock(mu);
    for (auto& [key, weak] : sessions) {
      // A session whose destructor has begun can still be in the map; its lock() yields null and
      // it is skipped.
      if (auto session = weak.lock()) live_sessions.push_back(std::move(session));
    }
    return live_sessions;
  }

  // Runs the handler on a worker; closes the response unless kept open.
  void Dispatch(std::shared_ptr<Request> request, std::shared_ptr<ConnectionWriter> writer) {
    workers.Post([this, request = std::move(request), writer = std::move(writer)] {
      // Nothing thrown by a handler may end the worker (or the process).
      bool failed = false;
      try {
        handler(*request, *writer);
      } catch (const std::exception& e) {
        Log(fmt::format("http: handler failed: {}", e.what()));
        failed = true;
      } catch (...) {
        Log("http: handler failed with an unknown exception");
        failed = true;
      }
      try {
        if (failed && !writer->Written()) {
          writer->header().Set("Content-Type", "application/json");
          writer->WriteHeader(500);
          (void)writer->Write(ErrorBody(500, "Something went wrong while processing your request."));
        }
        if (failed || !writer->kept_open()) writer->Close();
      } catch (...) {
        Log("http: closing a failed response threw");
      }
    });
  }

  // The body limit of a request whose head has arrived.
  uint64_t BodyLimitFor(Request& head) {
    uint64_t limit = options.max_body_bytes;
    if (!options.body_limit) return limit;
    try {
      int64_t declared = options.body_limit(head);
      if (declared > 0 && static_cast<uint64_t>(declared) < limit) limit = static_cast<uint64_t>(declared);
    } catch (const std::exception& e) {
      Log(fmt::format("http: body limit lookup failed: {}", e.what()));
    } catch (...) {
      Log("http: body limit lookup failed with an unknown exception");
    }
    return limit;
  }

  // Ends a connection's coroutine: an exception that escaped it is logged
  // (its connection has closed with it) instead of reaching the I/O thread.
  auto Guard(std::string_view what) {
    return [this, what](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        Log(fmt::format("http: {} failed: {}", what, e.what()));
      } catch (...) {
        Log(fmt::format("http: {} failed with an unknown exception", what));
      }
    };
  }

  // Runs one I/O context until it is stopped; a handler that throws is
  // logged and the loop goes on.
  void RunIo(asio::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        Log(fmt::format("http: I/O handler failed: {}", e.what()));
      } catch (...) {
        Log("http: I/O handler failed with an unknown exception");
      }
    }
  }

  // Closes listeners and connections and stops the I/O threads. Returns
  // whether every connection finished before the deadline.
  bool StopIo(std::chrono::milliseconds deadline);

  template <class Stream>
  void StartSession(Stream stream, std::string local_address);

  asio::awaitable<void> AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor, std::string local_address);
};

namespace {

// Any stream type other than the plain one counts as TLS. It selects the handshake, the way
// responses are awaited and the way the connection ends.
template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The timers take their executor from `stream_`, so `stream_` has to stay declared before them.
  Session(Server::Impl& server, Stream stream, std::string local_address)
      : server_(server), stream_(std::move(stream)), wake_(stream_.get_executor()),
        idle_timer_(stream_.get_executor()), local_address_(std::move(local_address)) {}

  ~Session() override {
    if (writer_) writer_->EndDirect();
    server_.Unregister(this);
  }

  void Start() {
    server_.Register(this, this->weak_from_this());
    asio::co_spawn(stream_.get_executor(), Run(this->shared_from_this()), server_.Guard("connection"));
  }

  void BeginShutdown() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) {
        self->CloseSocket();
      } else {
        self->Wake();  // a response written by its worker leaves the connection waiting: look again
      }
    });
  }

  void ForceClose() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->CloseSocket(); });
  }

  void CancelRequest() override {
    // The pointer is copied under the lock and used outside it, since cancelling can run the
    // handler's OnClose callbacks, which should not run with `writer_mu_` held.
    std::shared_ptr<ConnectionWriter> writer;
    {
      std::lock_guard lock(writer_mu_);
      writer = writer_;
    }
    if (writer) writer->Cancel();
  }

 private:
  tcp::socket& socket() { return beast::get_lowest_layer(stream_).socket(); }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void CloseSocket() {
    // The socket's number may be reused at once: no handler thread may send
    // to it directly from here on.
    {
      std::lock_guard lock(writer_mu_);
      if (writer_) writer_->EndDirect();
    }
    closed_ = true;
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    wake_.cancel();
    idle_timer_.cancel();
  }

  // On the connection's strand: whatever the coroutine waits for (the
  // client's next bytes or output of the worker), it looks again.
  void Wake() {
    // Both possible waits are cancelled, as the coroutine may be in PumpResponse (timer) or
    // AwaitResponse (socket read). If it is in neither, nothing is lost: it looks at the writer
    // before it waits.
    wake_.cancel();
    if (reading_) {
      // Tells AwaitResponse that the aborted read was a request to look again and not a failure of
      // the connection.
      woken_ = true;
      beast::error_code ignored;
      socket().cancel(ignored);
    }
  }

  // Ends a read of AwaitResponse that outlives `read_deadline_`. The timer
  // is armed once and, when it finds the deadline moved on, again for the
  // new one, so a request costs no timer operation of its own.
  void ArmIdleTimer() {
    if (idle_timer_armed_) return;
    idle_timer_armed_ = true;
    // With an idle timeout of 60 s, a read started at 0 s arms the timer for 60 s. A request at 50
    // s moves the deadline to 110 s without touching the timer, which fires at 60 s, sees the
    // later deadline and arms itself for 110 s.
    idle_timer_.expires_at(read_deadline_);
    idle_timer_.async_wait([self = this->shared_from_this()](const beast::error_code& ec) {
      self->idle_timer_armed_ = false;
      // When no read is pending the timer simply stays unarmed; the next read in AwaitResponse
      // arms it again.
      if (ec || self->closed_ || !self->reading_) return;
      if (Clock::now() < self->read_deadline_) {
        self->ArmIdleTimer();
        return;
      }
      self->woken_ = true;
      beast::error_code ignored;
      self->socket().cancel(ignored);
    });
  }

  // Wakes the coroutine when it waits for response output. Made once per
  // connection and shared by its requests' writers.
  ConnectionWriter::Wake MakeWake() {
    // Weak, because the session holds the writer and the writer holds this function: a strong
    // pointer would close a cycle. It also keeps a handler's stored handle from holding the
    // connection open.
    std::weak_ptr<Session> weak = this->shared_from_this();
    std::shared_ptr<LiveFlag> live = server_.live;
    return std::make_shared<const std::function<void()>>([weak, live] {
      // Held across the post, so the executor's context cannot be destroyed between the check and
      // its use.
      std::lock_guard lock(live->mu);
      if (!live->alive) return;
      if (auto self = weak.lock()) {
        asio::post(self->stream_.get_executor(), [self] { self->Wake(); });
      }
    });
  }

  // Closes the socket from any thread: for a response the application gives
  // up on (a stalled reader), whatever the connection waits for.
  ConnectionWriter::Wake MakeAbort() {
    std::weak_ptr<Session> weak = this->shared_from_this();
    std::shared_ptr<LiveFlag> live = server_.live;
    return std::make_shared<const std::function<void()>>([weak, live] {
      std::lock_guard lock(live->mu);
      if (!live->alive) return;
      if (auto self = weak.lock()) {
        asio::post(self->stream_.get_executor(), [self] { self->CloseSocket(); });
      }
    });
  }

  asio::awaitable<void> Run(std::shared_ptr<Session> self) {
    (void)self;
    const auto& opts = server_.options;
    if constexpr (kIsTls<Stream>) {
      lowest().expires_after(opts.header_timeout);
      auto [ec] = co_await stream_.async_handshake(asio::ssl::stream_base::server, kUseTuple);
      if (ec) {
        server_.Log(fmt::format("http: TLS handshake error from {}: {}", RemoteText(), ec.message()));
        CloseSocket();
        co_return;
      }
    }
    const auto idle_timeout = opts.idle_timeout.count() > 0 ? opts.idle_timeout : opts.read_timeout;
    const ConnectionWriter::Wake wake = MakeWake();
    const ConnectionWriter::Wake abort = MakeAbort();

    while (!closed_) {
      if (buffer_.size() == 0) {
        // Wait for the first byte of the next request; only now is the connection idle.
        idle_ = true;
        if (server_.shutting_down.load()) break;
        lowest().expires_after(idle_timeout);
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), kUseTuple);
        idle_ = false;
        if (ec) break;
        buffer_.commit(n);
      }

      const auto started = Clock::now();
      RequestParser parser;
      ConfigureParser(parser, opts);

      // Most requests arrive whole in one read: parse what is buffered in
      // place, and go through the asynchronous reads only for the rest. The
      // head comes first, so that its body limit is known before any of the
      // body is taken.
      if (auto parsed = ParseBuffered(parser, /*header_only=*/true); parsed) {
        co_await AnswerReadError(parsed);
        break;
      }
      if (!parser.is_header_done()) {
        lowest().expires_at(started + std::min(opts.header_timeout, opts.read_timeout));
        auto [header_ec, header_n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kUseTuple);
        if (header_ec) {
          co_await AnswerReadError(header_ec);
          break;
        }
      }
      auto& message = parser.get();
      if (message.version() >= 11) {
        auto hosts = message.count(bhttp::field::host);
        if (hosts != 1) {
          co_await AnswerAndClose(400, hosts == 0 ? "Missing required Host header." : "Too many Host headers.");
          break;
        }
      }

      auto request = std::make_shared<Request>();
      FillHead(*request, parser);
      request->tls = kIsTls<Stream>;
      request->local_address = local_address_;
      if (!remote_known_) {
        // The peer of a connection never changes: ask the kernel once.
        beast::error_code endpoint_ec;
        auto remote = socket().remote_endpoint(endpoint_ec);
        if (!endpoint_ec) {
          remote_ip_ = remote.address().to_string();
          remote_port_ = remote.port();
          remote_known_ = true;
        }
      }
      request->remote_ip = remote_ip_;
      request->remote_port = remote_port_;

      if (!parser.is_done()) {
        uint64_t limit = server_.BodyLimitFor(*request);
        if (request->content_length > 0 && static_cast<uint64_t>(request->content_length) > limit) {
          co_await AnswerAndClose(413, "Request entity too large.");
          break;
        }
        parser.body_limit(limit);
        if (auto parsed = ParseBuffered(parser, /*header_only=*/false); parsed) {
          co_await AnswerReadError(parsed);
          break;
        }
      }
      if (!parser.is_done()) {
        if (beast::iequals(message[bhttp::field::expect], "100-continue") && message.version() >= 11) {
          lowest().expires_after(opts.write_timeout);
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), kUseTuple);
          if (ec) break;
        }
        lowest().expires_at(started + opts.read_timeout);
        auto [body_ec, body_n] = co_await bhttp::async_read(stream_, buffer_, parser, kUseTuple);
        if (body_ec) {
          co_await AnswerReadError(body_ec);
          break;
        }
      }
      lowest().expires_never();
      request->body = std::move(message.body());
      request->body->Rewind();

      ConnectionWriter::Options writer_options;
      writer_options.head_request = message.method() == bhttp::verb::head;
      writer_options.keep_alive = message.keep_alive();
      writer_options.http10 = message.version() < 11;
      writer_options.shutting_down = &server_.shutting_down;
      // Pipelined requests already read must wait for this response: the
      // I/O side writes it and moves on when woken.
      if constexpr (!kIsTls<Stream>) {
        if (buffer_.size() == 0) writer_options.direct_fd = socket().native_handle();
      }
      auto writer = std::make_shared<ConnectionWriter>(writer_options, wake, abort);
      {
        std::lock_guard lock(writer_mu_);
        writer_ = writer;
      }
      server_.Dispatch(std::move(request), writer);

      bool delivered = kIsTls<Stream> ? co_await PumpResponse(*writer) : co_await AwaitResponse(*writer, idle_timeout);
      {
        std::lock_guard lock(writer_mu_);
        writer_.reset();
      }
      if (!delivered || writer->close_connection() || server_.shutting_down.load()) break;
    }
    co_await GracefulClose();
  }

  // Feeds the buffered bytes to the parser, up to the end of the head with
  // `header_only`; an error other than "need more" ends the request.
  beast::error_code ParseBuffered(RequestParser& parser, bool header_only) {
    parser.eager(!header_only);
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser.is_done() && !(header_only && parser.is_header_done())) {
      size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) return {};
      if (ec || used == 0) break;
    }
    return ec;
  }

  // Writes the response's output as the handler produces it; false when the
  // connection failed.
  asio::awaitable<bool> PumpResponse(ConnectionWriter& writer) {
    std::vector<std::string> pieces;
    std::vector<asio::const_buffer> buffers;
    for (;;) {
      if (closed_) {
        writer.Fail();
        co_return false;
      }
      bool finished = false;
      pieces.clear();
      writer.TakeOutput(pieces, finished);
      if (!pieces.empty()) {
        buffers.clear();
        size_t total = 0;
        for (const auto& piece : pieces) {
          buffers.emplace_back(piece.data(), piece.size());
          total += piece.size();
        }
        lowest().expires_after(server_.options.write_timeout);
        auto [ec, n] = co_await asio::async_write(stream_, buffers, kUseTuple);
        lowest().expires_never();
        writer.Delivered(total);
        if (ec) {
          writer.Fail();
          closed_ = true;
          co_return false;
        }
        continue;
      }
      if (finished) co_return true;
      // A stream that stays open (server-sent events) keeps no read buffer
      // while it waits: thousands of them would hold one each.
      if (buffer_.size() == 0 && buffer_.capacity() > 0 && writer.kept_open()) buffer_.shrink_to_fit();
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(kUseTuple);
    }
  }

  // Plain connections: the worker usually writes a complete response itself,
  // so the connection reads the client's next bytes meanwhile; output the
  // worker leaves for the I/O side, shutdown or the idle timer cancel that
  // read (see Wake and ArmIdleTimer), and it looks again.
  asio::awaitable<bool> AwaitResponse(ConnectionWriter& writer, std::chrono::milliseconds idle_timeout) {
    for (;;) {
      if (closed_) {
        writer.Fail();
        co_return false;
      }
      bool has_output = false;
      bool finished = false;
      writer.Peek(has_output, finished);
      if (has_output) co_return co_await PumpResponse(writer);
      if (finished) co_return true;
      reading_ = true;
      woken_ = false;
      read_deadline_ = Clock::now() + idle_timeout;
      ArmIdleTimer();
      // Reading (rather than waiting for readability) takes the next request
      // in the same step.
      auto [ec, n] = co_await socket().async_read_some(buffer_.prepare(kReadChunk), kUseTuple);
      reading_ = false;
      if (ec == asio::error::operation_aborted && woken_ && !closed_) continue;
      buffer_.commit(n);
      // The client closed its side (or the connection broke) while the
      // response is in the making: the request learns it through Done() and
      // OnClose, so it can stop working for nobody; what it still writes goes
      // out, for a client that only half-closed.
      if (ec && ec != asio::error::operation_aborted) writer.Cancel();
      writer.Peek(has_output, finished);
      if (finished && !has_output) co_return true;
      // The client sent more (a pipelined request, or its close) while the
      // response is still in the making: the I/O side finishes it.
      writer.EndDirect();
      co_return co_await PumpResponse(writer);
    }
  }

  asio::awaitable<void> AnswerReadError(const beast::error_code& ec) {
    // With status 0 nothing is written and the caller goes straight on to closing.
    ParseFailure failure = ClassifyReadError(ec);
    if (failure.status != 0) co_await AnswerAndClose(failure.status, failure.message);
  }

  asio::awaitable<void> AnswerAndClose(int status, std::string_view message) {
    // Built before the first suspension and kept in the coroutine frame, since the write refers to
    // its bytes until it completes.
    std::string response = ErrorResponse(status, message);
    lowest().expires_after(server_.options.write_timeout);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(response), kUseTuple);
    lowest().expires_never();
    if (ec) closed_ = true;
    // Makes GracefulClose() drain the rest of the request. The closing itself is left to Run,
    // whose callers break out of the loop after this.
    lingering_ = true;
  }

  // Ends the connection politely: TLS close-notify, then half-close. After an
  // error answer the unread rest of the request is drained for a moment, so
  // the client reads the answer instead of a reset.
  asio::awaitable<void> GracefulClose() {
    if (closed_) co_return;
    if constexpr (kIsTls<Stream>) {
      // A client that never answers the close-notify holds the connection for one second at most.
      lowest().expires_after(std::chrono::seconds(1));
      co_await stream_.async_shutdown(kUseTuple);
    } else {
      beast::error_code ignored;
      socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (lingering_) {
        // Set once for the whole loop, so draining ends after 500 ms in total, however many reads
        // succeed.
        lowest().expires_after(std::chrono::milliseconds(500));
        size_t drained = 0;
        // With reads of at most 16 KiB it takes at least 16 of them to reach this limit of 256
        // KiB.
        while (drained < 256 * 1024) {
          // Discards what came before, so draining does not grow the buffer.
          buffer_.consume(buffer_.size());
          auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(16 * 1024), kUseTuple);
          if (ec) break;
          drained += n;
        }
      }
    }
    CloseSocket();
  }

  // Asks the socket itself because a handshake fails before Run has filled `remote_ip_`.
  std::string RemoteText() {
    beast::error_code ec;
    auto remote = socket().remote_endpoint(ec);
    if (ec) return "unknown";
    return fmt::format("{}:{}", remote.address().to_string(), remote.port());
  }

  // A plain reference: Impl destroys its I/O loops, and the coroutines in them, before the members
  // that sessions use.
  Server::Impl& server_;
  Stream stream_;
  asio::steady_timer wake_;
  asio::steady_timer idle_timer_;
  Clock::time_point read_deadline_;
  bool idle_timer_armed_ = false;
  bool reading_ = false;  // AwaitResponse reads the socket
  bool woken_ = false;    // and was asked to look again
  // Bytes received but not yet parsed. It outlives the single request, which is what makes
  // pipelining work.
  beast::flat_buffer buffer_;
  std::string local_address_;
  std::string remote_ip_;
  uint16_t remote_port_ = 0;
  bool remote_known_ = false;
  bool idle_ = false;
  bool closed_ = false;
  bool lingering_ = false;
  // Guards `writer_` alone, the one member that CancelRequest() reads from outside the strand.
  std::mutex writer_mu_;
  std::shared_ptr<ConnectionWriter> writer_;
};

}  // namespace

template <class Stream>
void Server::Impl::StartSession(Stream stream, std::string local_address) {
  // After Start() the coroutine owns the session; the server itself keeps only a weak reference.
  auto session = std::make_shared<Session<Stream>>(*this, std::move(stream), std::move(local_address));
  session->Start();
}

asio::awaitable<void> Server::Impl::AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor, std::string local_address) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(NextIo()), kUseTuple);
    if (ec) {
      if (!acceptor->is_open() || shutting_down.load()) co_return;
      Log(fmt::format("http: accept error: {}", ec.message()));
      // Out of descriptors and similar: back off instead of spinning.
      asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kUseTuple);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    try {
      if (tls_context) {
        StartSession(beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_context), local_address);
      } else {
        StartSession(beast::tcp_stream(std::move(socket)), local_address);
      }
    } catch (const std::exception& e) {
      // The connection goes (its socket closes with it); the listener stays.
      Log(fmt::format("http: starting a connection failed: {}", e.what()));
    }
  }
}

bool Server::Impl::StopIo(std::chrono::milliseconds deadline) {
  // Comes first, so that Run and AcceptLoop, which test the flag, stop by themselves even if a
  // connection is accepted after the session list below was taken.
  shutting_down = true;
  {
    std::lock_guard lock(mu);
    for (auto& acceptor : acceptors) {
      // Posted because an acceptor may be used only from its own strand, where AcceptLoop has an
      // accept pending; closing it ends that accept with an error.
      asio::post(acceptor->get_executor(), [acceptor] {
        beast::error_code ignored;
        acceptor->close(ignored);
      });
    }
  }
  for (auto& session : LiveSessions()) session->BeginShutdown();

  bool finished;
  {
    std::unique_lock lock(mu);
    // Sessions leave the map in their destructors, so an empty map means that none of them is left
    // to use this object.
    finished = sessions_changed.wait_until(lock, Clock::now() + deadline, [&] { return sessions.empty(); });
  }
  if (!finished) {
    for (auto& session : LiveSessions()) session->ForceClose();
    std::unique_lock lock(mu);
    // Closed sockets still need a moment for their coroutines to unwind. This extra wait does not
    // change the result, which reports whether the deadline was met.
    sessions_changed.wait_for(lock, std::chrono::seconds(2), [&] { return sessions.empty(); });
  }
  for (auto& loop : io_loops) {
    loop->work.reset();
    // stop() makes run() return even when handlers are still queued, so the joins below do not
    // wait for leftover connections.
    loop->io.stop();
  }
  for (auto& thread : io_threads) {
    if (thread.joinable()) thread.join();
  }
  // An empty list tells ~Impl that the I/O side has already been stopped.
  io_threads.clear();
  {
    // The acceptors hold executors of the I/O context: release them before it goes.
    std::lock_guard lock(mu);
    acceptors.clear();
  }
  return finished;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
Server::~Server() = default;

Result<std::unique_ptr<Server>> Server::Create(ServerOptions options, Handler handler) {
  if (!handler) return Fail("create http server: handler must be set");
  // Sized by the CPUs this process may use, not by the machine's: a
  // container or a pinned process otherwise runs many times the threads it
  // can keep busy, and pays for them in memory and switches.
  const unsigned cpus = UsableCpuCount();
  unsigned workers = options.worker_threads;
  if (workers == 0) workers = std::max(8u, 4 * cpus);
  unsigned io_count = options.io_threads;
  if (io_count == 0) io_count = std::clamp(cpus, 1u, 4u);
  auto impl = std::make_unique<Impl>(std::move(options), std::move(handler), workers, io_count);

  if (impl->options.tls) {
    auto& context = impl->tls_context.emplace(asio::ssl::context::tls_server);
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    beast::error_code ec;
    context.use_certificate_chain_file(impl->options.tls->certificate_file, ec);
    if (ec) return Fail(fmt::format("create http server: load certificate {}: {}", impl->options.tls->certificate_file, ec.message()));
    context.use_private_key_file(impl->options.tls->key_file, asio::ssl::context::pem, ec);
    if (ec) return Fail(fmt::format("create http server: load private key {}: {}", impl->options.tls->key_file, ec.message()));
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
      return Fail("create http server: the private key does not match the certificate");
    }
    // Offer HTTP/1.1 to clients that negotiate the application protocol.
    SSL_CTX_set_alpn_select_cb(
        context.native_handle(),
        [](SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in, unsigned int in_len,
           void*) -> int {
          static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
          unsigned char* selected = nullptr;
          if (SSL_select_next_proto(&selected, out_len, kHttp11, sizeof kHttp11, in, in_len) != OPENSSL_NPN_NEGOTIATED) {
            return SSL_TLSEXT_ERR_NOACK;
          }
          *out = selected;
          return SSL_TLSEXT_ERR_OK;
        },
        nullptr);
  }

  for (auto& loop : impl->io_loops) {
    impl->io_threads.emplace_back([server = impl.get(), io = &loop->io] { server->RunIo(*io); });
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Result<uint16_t> Server::Listen(std::string_view address) {
  auto fail = [&](std::string_view cause) { return Fail(fmt::format("listen on {}: {}", address, cause)); };
  if (impl_->shutting_down.load()) return fail("server is shut down");
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";

  beast::error_code ec;
  tcp::resolver resolver(impl_->MainIo());
  auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec.message());
  if (results.empty()) return fail("no address found");
  tcp::endpoint endpoint = results.begin()->endpoint();

  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(impl_->MainIo()));
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  auto bound = acceptor->local_endpoint(ec);
  if (ec) return fail(ec.message());

  std::string local = bound.address().is_v6() ? fmt::format("[{}]:{}", bound.address().to_string(), bound.port())
                                              : fmt::format("{}:{}", bound.address().to_string(), bound.port());
  {
    std::lock_guard lock(impl_->mu);
    impl_->acceptors.push_back(acceptor);
  }
  asio::co_spawn(acceptor->get_executor(), impl_->AcceptLoop(acceptor, std::move(local)), impl_->Guard("accept loop"));
  return bound.port();
}

Result<void> Server::Shutdown(std::chrono::milliseconds deadline) {
  {
    std::lock_guard lock(impl_->mu);
    // Once a shutdown has completed, later calls return success at once, whatever the first one
    // reported.
    if (impl_->stopped) return {};
  }
  // Called without `mu`, which StopIo and the sessions leaving the map take themselves.
  bool finished = impl_->StopIo(deadline);
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopped = true;
  }
  impl_->sessions_changed.notify_all();
  if (!finished) return Fail("shutdown http server: context deadline exceeded");
  return {};
}

void Server::CancelRequests() {
  // Works on a snapshot, so `mu` is not held while cancellation runs handler callbacks.
  for (auto& session : impl_->LiveSessions()) session->CancelRequest();
}

void Server::Wait() {
  std::unique_lock lock(impl_->mu);
  // The condition variable also signals every session that ends; the predicate ignores those
  // wake-ups.
  impl_->sessions_changed.wait(lock, [&] { return impl_->stopped; });
}

Result<ParsedRequest> ParseRequest(std::string_view raw, const ServerOptions& options) {
  RequestParser parser;
  parser.eager(true);
  ConfigureParser(parser, options);
  size_t consumed = 0;
  while (!parser.is_done()) {
    beast::error_code ec;
    size_t used = parser.put(asio::buffer(raw.data() + consumed, raw.size() - consumed), ec);
    consumed += used;
    if (ec == bhttp::error::need_more) {
      if (consumed >= raw.size() || used == 0) {
        parser.put_eof(ec);
        if (ec || !parser.is_done()) return Fail("incomplete request");
        break;
      }
      continue;
    }
    if (ec) {
      ParseFailure failure = ClassifyReadError(ec);
      return Fail(failure.status != 0 ? failure.message : ec.message());
    }
    if (used == 0 && !parser.is_done()) return Fail("incomplete request");
  }
  auto& message = parser.get();
  if (message.version() >= 11 && message.count(bhttp::field::host) != 1) return Fail("Missing required Host header.");
  ParsedRequest parsed;
  parsed.consumed = consumed;
  Request& request = parsed.request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = static_cast<int>(message.version());
  for (const auto& field : message) request.headers.Add(field.name_string(), field.value());
  if (auto length = parser.content_length()) request.content_length = static_cast<int64_t>(*length);
  else if (!parser.chunked()) request.content_length = 0;
  request.body = std::move(message.body());
  request.body->Rewind();
  request.remote_ip = "127.0.0.1";
  return parsed;
}

Handler HttpsRedirectHandler(uint16_t https_port) {
  return [https_port](Request& request, ResponseWriter& writer) {
    // Other methods are refused rather than redirected, because many clients repeat a POST as a
    // GET after a 302 and lose its body.
    if (request.method != "GET" && request.method != "HEAD") {
      writer.header().Set("Content-Type", "application/json");
      writer.WriteHeader(400);
      (void)writer.Write(ErrorBody(400, "Use HTTPS."));
      return;
    }
    std::string host(request.host());
    // Drop the port of the plain listener (but not the colons of an IPv6 literal).
    if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
      // "example.com:8080" becomes "example.com" and "[::1]:80" becomes "[::1]". A bare "[::1]" is
      // kept, as its last colon is followed by the closing bracket.
      host.resize(colon);
    }
    // 443 is the default of https and is left out, as is 0; 8443 would add ":8443".
    if (https_port != 0 && https_port != 443) host += fmt::format(":{}", https_port);
    // Targets such as "*" or an absolute URL cannot be appended to the host, so they lead to the
    // root path.
    std::string target = request.target.empty() || request.target.front() != '/' ? "/" : request.target;
    writer.header().Set("Location", "https://" + host + target);
    writer.WriteHeader(302);
  };
}

}  // namespace orvell::http
