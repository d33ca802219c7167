#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "httpserver/response_writer.h"

namespace orvell::http {

// Output pieces waiting to be sent, first in first out. A response queues
// its head and its body: kept inline here, where std::deque would allocate a
// block map and a block for every response.
class PieceQueue {
 public:
  using Pieces = boost::container::small_vector<std::string, 2>;

  bool empty() const { return head_ == pieces_.size(); }
  std::string& front() { return pieces_[head_]; }
  Pieces::iterator begin() { return pieces_.begin() + static_cast<std::ptrdiff_t>(head_); }
  Pieces::iterator end() { return pieces_.end(); }
  void push_back(std::string piece) { pieces_.push_back(std::move(piece)); }
  void pop_front() {
    if (++head_ == pieces_.size()) {
      clear();
    } else if (head_ >= 32 && head_ * 2 >= pieces_.size()) {
      // A stream that never drains completely: drop the sent pieces.
      pieces_.erase(pieces_.begin(), begin());
      head_ = 0;
    }
  }
  void clear() {
    pieces_.clear();
    head_ = 0;
  }

 private:
  Pieces pieces_;
  size_t head_ = 0;
};

// The ResponseWriter of one request on one connection (internal to the
// server). Handler threads produce output into a queue; the connection's I/O
// side takes it with TakeOutput() and reports what it wrote back with
// Delivered(). `wake` asks the I/O side to look at the queue again; it is
// shared, since a connection hands the same one to each of its requests.
class ConnectionWriter final : public ResponseWriter, public std::enable_shared_from_this<ConnectionWriter> {
 public:
  struct Options {
    bool head_request = false;
    bool keep_alive = true;      // the request allows the connection to stay open
    bool http10 = false;
    const std::atomic<bool>* shutting_down = nullptr;
    // A plain socket the handler's thread may write a complete response to
    // itself, sparing the hand-off to the I/O side; -1 when not allowed.
    int direct_fd = -1;
  };

  using Wake = std::shared_ptr<const std::function<void()>>;

  // `abort`, when given, closes the connection's socket (see Abort()).
  ConnectionWriter(Options options, Wake wake, Wake abort = nullptr);

  Headers& header() override { return headers_; }
  void WriteHeader(int status) override;
  Result<void> Write(std::string_view data) override;
  Result<void> WriteOwned(std::string data) override;
  Result<void> Flush() override;
  Result<void> WriteNoWait(std::string data) override;
  size_t Unsent() const override;
  void Abort() override;
  bool Written() const override;
  int Status() const override;
  std::shared_ptr<ResponseWriter> KeepOpen() override;
  void Close() override;
  bool Done() const override;
  void OnClose(std::function<void()> callback) override;

  // I/O side. Moves every queued piece into `out`; `finished` tells whether
  // the response is complete once they are written.
  void TakeOutput(std::vector<std::string>& out, bool& finished);
  // Whether output waits in the queue, and whether the response is complete.
  void Peek(bool& has_output, bool& finished) const;
  // From now on every output goes through the I/O side (which then waits for
  // the wake instead of the socket).
  void EndDirect();
  void Delivered(size_t bytes);
  // The connection failed or was closed: pending and later writes fail.
  void Fail();
  // Server-wide cancellation: Done() turns true, writes still work.
  void Cancel();

  bool kept_open() const;
  // Whether the connection must close after this response.
  bool close_connection() const;

 private:
  // Write's work; `owned`, when given, holds `data` and may be taken.
  Result<void> Append(std::string_view data, std::string* owned);
  void CommitHeadLocked(bool final_response);
  void QueueLocked(std::string piece);
  void QueueBodyLocked(std::string data);
  void MarkDoneLocked(std::vector<std::function<void()>>& to_run);
  Result<void> WaitForRoomLocked(std::unique_lock<std::mutex>& lock);
  // Sends what is queued straight to `direct_fd` without blocking; true when
  // nothing is left for the I/O side.
  bool SendQueuedLocked();

  Options options_;  // direct_fd is guarded by mu_
  const Wake wake_;
  const Wake abort_;

  mutable std::mutex mu_;
  std::condition_variable room_;
  Headers headers_;  // the handler's side: guarded by convention, read under mu_ at commit
  int status_ = 0;
  bool head_sent_ = false;
  bool chunked_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool done_ = false;
  bool keep_open_ = false;
  bool close_after_ = false;
  int64_t declared_length_ = -1;
  uint64_t body_sent_ = 0;
  bool body_allowed_ = true;
  std::string pending_;
  PieceQueue queue_;
  size_t queued_bytes_ = 0;
  std::vector<std::function<void()>> on_close_;
  std::weak_ptr<ResponseWriter> keep_handle_;
};

// "Mon, 02 Jan 2006 15:04:05 GMT" for the current second.
const std::string& HttpDateNow();

}  // namespace orvell::http
