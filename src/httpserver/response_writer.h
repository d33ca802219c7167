#pragma once

#include <functional>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpserver/headers.h"

namespace orvell::http {

// The handler's side of one response.
//
// Body bytes are buffered until the handler returns, so a response that is
// written at once goes out with a Content-Length. Flush() (or a body larger
// than the internal buffer) sends the head right away; without a declared
// Content-Length the rest then travels with chunked transfer encoding.
//
// Streaming responses (server-sent events): KeepOpen() returns a shared
// handle that may be written and flushed from any thread after the handler
// has returned; the response ends when Close() is called or the last handle
// goes away. Done() turns true and the OnClose callbacks run once when the
// connection fails, the client goes away (noticed on write) or the server
// cancels its requests during shutdown.
//
// Every method is safe to call from any thread.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response header fields; changes after the head was sent are ignored.
  virtual Headers& header() = 0;
  // Sets the status; only the first call counts. 1xx codes other than 101 are ignored.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes (status 200 first when none was set). Fails once the
  // connection is gone. Blocks while too much output is queued for a slow client.
  virtual Result<void> Write(std::string_view data) = 0;
  // Write for a body the caller hands over: a writer that buffers may keep
  // the text itself instead of copying it.
  virtual Result<void> WriteOwned(std::string data) { return Write(data); }
  // Sends the head and every buffered byte now.
  virtual Result<void> Flush() = 0;

  // For streams fed from threads that must never wait on one client: Write
  // and send at once without waiting for room, whatever is queued already.
  // The caller bounds what it queues, with Unsent().
  virtual Result<void> WriteNoWait(std::string data) {
    if (auto written = WriteOwned(std::move(data)); !written) return written;
    return Flush();
  }
  // Body bytes handed over but not yet written to the connection.
  virtual size_t Unsent() const { return 0; }
  // Ends the connection at once, dropping what was not sent yet (a client
  // that stopped reading). Done() turns true and OnClose callbacks run.
  virtual void Abort() { Close(); }

  // Whether a status was set or a byte written.
  virtual bool Written() const = 0;
  // The status set so far, 0 when none.
  virtual int Status() const = 0;

  virtual std::shared_ptr<ResponseWriter> KeepOpen() = 0;
  // Ends the response. Called by the server when the handler returns unless
  // KeepOpen() was called; idempotent.
  virtual void Close() = 0;

  virtual bool Done() const = 0;
  // Runs `callback` once when the response can no longer be delivered (see
  // above); runs it at once when that already happened.
  virtual void OnClose(std::function<void()> callback) = 0;
};

}  // namespace orvell::http
