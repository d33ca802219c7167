#include "httpserver/connection_writer.h"

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "httpserver/status_text.h"

namespace orvell::http {
namespace {

// Body bytes buffered before the head goes out on its own.
constexpr size_t kFlushThreshold = 64 * 1024;
// Output queued for the client beyond which writers wait.
constexpr size_t kHighWater = 1 << 20;

// Two vectorised scans: find_first_of would look each byte up in the set.
bool ContainsLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return HeaderNameEquals(a, b); }

}  // namespace

// Formats the date at most once per second and thread, so no lock is needed. The returned text may
// change at the thread's next call.
const std::string& HttpDateNow() {
  thread_local std::time_t cached_second = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached.assign(text, n);
    cached_second = now;
  }
  return cached;
}

ConnectionWriter::ConnectionWriter(Options options, Wake wake, Wake abort)
    : options_(options), wake_(std::move(wake)), abort_(std::move(abort)) {
  headers_.Reserve(8);  // room for the usual response headers at once
}

// The first accepted status stays. Interim codes other than 101 are ignored, so 103 still lets a
// later 200 through, while 50 or 1200 becomes 500.
void ConnectionWriter::WriteHeader(int status) {
  std::lock_guard lock(mu_);
  if (head_sent_ || status_ != 0) return;
  if (status >= 100 && status < 200 && status != 101) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
}

bool ConnectionWriter::Written() const {
  std::lock_guard lock(mu_);
  return status_ != 0 || head_sent_;
}

// Returns 0 until a status is set or a body write or the head implies 200.
int ConnectionWriter::Status() const {
  std::lock_guard lock(mu_);
  return status_;
}

// Decides how the client will find the end of the body, then queues the head. `final_response`
// means pending_ holds the whole body, so its length can be declared. Otherwise, without a
// declared length, the body is chunked, or ended by closing the connection for HTTP/1.0.
void ConnectionWriter::CommitHeadLocked(bool final_response) {
  if (status_ == 0) status_ = 200;
  body_allowed_ = !(status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200));

  // One look at the headers that shape the framing (the first of each).
  std::string_view content_length;
  std::string_view connection;
  bool has_content_length = false;
  bool has_connection = false;
  bool has_date = false;
  for (const auto& [name, value] : headers_.fields()) {
    if (name.size() == 14 && !has_content_length && EqualsIgnoreCase(name, "Content-Length")) {
      has_content_length = true;
      content_length = value;
    } else if (name.size() == 10 && !has_connection && EqualsIgnoreCase(name, "Connection")) {
      has_connection = true;
      connection = value;
    } else if (name.size() == 4 && EqualsIgnoreCase(name, "Date")) {
      has_date = true;
    }
  }

  // Read before any header is removed: the views point into the list.
  if (EqualsIgnoreCase(connection, "close")) close_after_ = true;
  declared_length_ = -1;
  if (std::string_view value = content_length; !value.empty()) {
    int64_t length = -1;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value must be a non-negative number. "12a" and "-5" are removed, and the response
    // is then framed as if no length had been given.
    if (ec == std::errc() && end == value.data() + value.size() && length >= 0) {
      declared_length_ = length;
    } else {
      headers_.Remove("Content-Length");
    }
  }
  if (!options_.keep_alive || (options_.shutting_down != nullptr && options_.shutting_down->load())) {
    close_after_ = true;
  }

  if (!body_allowed_) {
    pending_.clear();
    headers_.Remove("Content-Length");
    declared_length_ = -1;
  } else if (final_response) {
    if (declared_length_ < 0) {
      // A HEAD response gets a computed length only if the handler produced body bytes; an empty
      // body may just mean that it skipped them.
      if (!options_.head_request || !pending_.empty()) {
        headers_.Set("Content-Length", std::to_string(pending_.size()));
        declared_length_ = static_cast<int64_t>(pending_.size());
      }
    } else if (!options_.head_request && pending_.size() < static_cast<uint64_t>(declared_length_)) {
      close_after_ = true;  // the client would wait for bytes that never come
    }
  } else if (declared_length_ < 0 && !options_.head_request) {
    if (options_.http10) {
      close_after_ = true;  // the end of the body is the end of the connection
    } else {
      chunked_ = true;
    }
  }

  // The head is written in one pass into room reserved for all of it.
  std::string_view date = has_date ? std::string_view() : std::string_view(HttpDateNow());
  std::string_view status_text = StatusText(status_);
  // Must cover everything put() writes, which checks no bounds. The fixed texts, status digits and
  // line ends need at most 77 bytes; the 4 per header is for ": " and the line end.
  size_t head_size = 128 + status_text.size() + date.size();  // 128: room for the fixed texts
  for (const auto& [name, value] : headers_.fields()) head_size += name.size() + value.size() + 4;
  std::string head;
  head.resize_and_overwrite(head_size, [&](char* out, size_t) {
    char* at = out;
    auto put = [&at](std::string_view text) {
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    };
    put("HTTP/1.1 ");
    at = std::to_chars(at, at + 16, status_).ptr;
    *at++ = ' ';
    put(status_text);
    put("\r\n");
    if (!date.empty()) {
      put("Date: ");
      put(date);
      put("\r\n");
    }
    for (const auto& [name, value] : headers_.fields()) {
      // Both headers are left out because the writer adds its own, matching the framing chosen
      // above.
      if ((name.size() == 17 && EqualsIgnoreCase(name, "Transfer-Encoding")) ||
          (name.size() == 10 && EqualsIgnoreCase(name, "Connection"))) {
        continue;
      }
      // A line break inside a field would end it early and start another header line, so the whole
      // field is dropped.
      if (name.empty() || ContainsLineBreak(name) || ContainsLineBreak(value)) continue;
      put(name);
      put(": ");
      put(value);
      put("\r\n");
    }
    if (chunked_) put("Transfer-Encoding: chunked\r\n");
    if (close_after_) {
      put("Connection: close\r\n");
    } else if (options_.http10) {
      put("Connection: keep-alive\r\n");
    }
    put("\r\n");
    // libstdc++ 12 hands the grown capacity, not head_size, to this writer:
    // the length is our own end position.
    return static_cast<size_t>(at - out);
  });
  head_sent_ = true;
  QueueLocked(std::move(head));
}

// The count covers heads and chunk framing as well as body bytes, since all of them occupy the
// queue.
void ConnectionWriter::QueueLocked(std::string piece) {
  queued_bytes_ += piece.size();
  queue_.push_back(std::move(piece));
}

// Takes the bytes by value so that a buffered body moves into the queue.
void ConnectionWriter::QueueBodyLocked(std::string data) {
  // Empty data must stop here: as a chunk it would have size zero, which marks the end of a
  // chunked body.
  if (data.empty() || !body_allowed_ || options_.head_request) return;
  if (declared_length_ >= 0) {
    uint64_t room = static_cast<uint64_t>(declared_length_) - body_sent_;
    // Bytes past the declared length would be taken for the next response. With 10 declared and 8
    // sent, a write of 5 is cut to 2.
    if (data.size() > room) data.resize(room);
    if (data.empty()) return;
  }
  body_sent_ += data.size();
  if (chunked_) {
    // The size is in hexadecimal: 26 bytes become "1a", a line break, the data and another line
    // break.
    std::string piece = fmt::format("{:x}\r\n", data.size());
    piece.reserve(piece.size() + data.size() + 2);
    piece += data;
    piece += "\r\n";
    QueueLocked(std::move(piece));
  } else {
    QueueLocked(std::move(data));
  }
}

// Returns once at most 1 MiB is queued or the connection has failed. The wait releases the lock,
// letting Delivered() or Fail() change the state.
Result<void> ConnectionWriter::WaitForRoomLocked(std::unique_lock<std::mutex>& lock) {
  room_.wait(lock, [&] { return queued_bytes_ <= kHighWater || failed_; });
  if (failed_) return orvell::Fail("write response: connection closed");
  return {};
}

Result<void> ConnectionWriter::Write(std::string_view data) { return Append(data, nullptr); }

Result<void> ConnectionWriter::WriteOwned(std::string data) { return Append(data, &data); }

// Shared path of both writes; `owned`, when set, is the string that `data` views and may be moved
// from. The data is queued before any waiting, so one large write can pass the high-water mark,
// and a failure returned by the wait does not mean that nothing was sent.
Result<void> ConnectionWriter::Append(std::string_view data, std::string* owned) {
  std::unique_lock lock(mu_);
  if (failed_) return orvell::Fail("write response: connection closed");
  if (finished_) return orvell::Fail("write response: response already closed");
  if (status_ == 0) status_ = 200;
  if (!head_sent_) {
    // The usual response is one body write: it becomes the buffer itself.
    if (owned != nullptr && pending_.empty()) {
      pending_ = std::move(*owned);
    } else {
      pending_.append(data);
    }
    // Exactly 65536 bytes still wait here; one more sends the head and starts streaming.
    if (pending_.size() <= kFlushThreshold) return {};
    CommitHeadLocked(false);
    QueueBodyLocked(std::exchange(pending_, {}));
  } else {
    QueueBodyLocked(owned != nullptr ? std::move(*owned) : std::string(data));
  }
  // The mutex is not recursive, so the callback runs unlocked and may call methods that take it.
  lock.unlock();
  (*wake_)();
  lock.lock();
  return WaitForRoomLocked(lock);
}

// Sends the head even with no body yet, which fixes the framing before the full length is known.
// It does not wait for delivery.
Result<void> ConnectionWriter::Flush() {
  {
    std::lock_guard lock(mu_);
    if (failed_) return orvell::Fail("flush response: connection closed");
    if (finished_) return {};
    if (!head_sent_) {
      CommitHeadLocked(false);
      QueueBodyLocked(std::exchange(pending_, {}));
    }
  }
  (*wake_)();
  return {};
}

Result<void> ConnectionWriter::WriteNoWait(std::string data) {
  {
    std::lock_guard lock(mu_);
    if (failed_) return orvell::Fail("write response: connection closed");
    if (finished_) return orvell::Fail("write response: response already closed");
    if (!head_sent_) {
      pending_.append(data);
      CommitHeadLocked(false);
      QueueBodyLocked(std::exchange(pending_, {}));
    } else {
      // Nothing in flight: the bytes go straight to the socket from this
      // thread when it takes them, sparing the I/O side a wake-up.
      bool idle = queue_.empty() && queued_bytes_ == 0;
      QueueBodyLocked(std::move(data));
      if (idle && options_.direct_fd >= 0 && SendQueuedLocked()) return {};
    }
  }
  (*wake_)();
  return {};
}

size_t ConnectionWriter::Unsent() const {
  std::lock_guard lock(mu_);
  return queued_bytes_ + pending_.size();
}

void ConnectionWriter::Abort() {
  // Fail() first: the socket's close then finds nothing left to send.
  Fail();
  if (abort_) (*abort_)();
}

std::shared_ptr<ResponseWriter> ConnectionWriter::KeepOpen() {
  // Ends the response when the last handle goes away.
  struct Holder {
    explicit Holder(std::shared_ptr<ConnectionWriter> w) : writer(std::move(w)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { writer->Close(); }
    std::shared_ptr<ConnectionWriter> writer;
  };
  // keep_handle_ does not own the handle; otherwise the writer would keep itself alive and the
  // last release would never come. Calls made while a handle lives share it, so the response ends
  // once, after all of them are gone.
  std::lock_guard lock(mu_);
  keep_open_ = true;
  if (auto handle = keep_handle_.lock()) return handle;
  auto holder = std::make_shared<Holder>(shared_from_this());
  std::shared_ptr<ResponseWriter> handle(holder, holder->writer.get());
  keep_handle_ = handle;
  return handle;
}

// Ends the response; repeated calls do nothing. If the head is still unsent, the whole body is
// known here and gets an exact length.
void ConnectionWriter::Close() {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    if (!head_sent_) {
      CommitHeadLocked(true);
      QueueBodyLocked(std::exchange(pending_, {}));
      finished_ = true;
      // Nothing was queued before, so the I/O side is not writing: a whole
      // response that fits the socket buffer goes out from this thread. A
      // closing response still needs the I/O side to end the connection.
      if (options_.direct_fd >= 0 && !close_after_ && SendQueuedLocked()) return;
    } else if (chunked_) {
      QueueLocked("0\r\n\r\n");
    } else if (declared_length_ >= 0 && body_allowed_ && !options_.head_request &&
               body_sent_ < static_cast<uint64_t>(declared_length_)) {
      // The head has already promised more bytes, so only ending the connection can tell the
      // client that the body is cut short.
      close_after_ = true;
    }
    finished_ = true;
  }
  (*wake_)();
}

bool ConnectionWriter::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

// A callback registered after the end runs at once on the calling thread, so late registration
// does not lose it.
void ConnectionWriter::OnClose(std::function<void()> callback) {
  {
    std::lock_guard lock(mu_);
    if (!done_) {
      on_close_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

// Hands the callbacks to the caller, to be run after unlocking. A second call finds done_ set and
// hands over nothing, so none runs twice.
void ConnectionWriter::MarkDoneLocked(std::vector<std::function<void()>>& to_run) {
  if (done_) return;
  done_ = true;
  to_run.swap(on_close_);
}

// Sends without blocking and returns true only when the queue is empty. Whatever remains stays
// queued in order for the I/O side.
bool ConnectionWriter::SendQueuedLocked() {
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
  constexpr int kFlags = MSG_DONTWAIT;  // the socket carries SO_NOSIGPIPE instead
#endif
  while (!queue_.empty()) {
    iovec parts[8];
    msghdr message{};
    size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < std::size(parts); ++it, ++count) {
      parts[count].iov_base = it->data();
      parts[count].iov_len = it->size();
    }
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t sent = ::sendmsg(options_.direct_fd, &message, kFlags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;  // full socket buffer or a failed connection: the I/O side takes over
    size_t left = static_cast<size_t>(sent);
    queued_bytes_ -= std::min(left, queued_bytes_);
    // Drops what was sent. With pieces of 100 and 50 bytes and 120 sent, the first is removed and
    // the second loses its first 20.
    while (left > 0) {
      std::string& front = queue_.front();
      if (left < front.size()) {
        front.erase(0, left);
        break;
      }
      left -= front.size();
      queue_.pop_front();
    }
  }
  return true;
}

void ConnectionWriter::Peek(bool& has_output, bool& finished) const {
  std::lock_guard lock(mu_);
  has_output = !queue_.empty();
  finished = finished_;
}

// Direct sends happen under the same lock, so once this returns none is running and none can start
// on the old descriptor.
void ConnectionWriter::EndDirect() {
  std::lock_guard lock(mu_);
  options_.direct_fd = -1;
}

// Taken bytes still count as queued until Delivered() reports them, so writers stay held back by a
// slow client. When `finished` is true, `out` has received the last piece.
void ConnectionWriter::TakeOutput(std::vector<std::string>& out, bool& finished) {
  std::lock_guard lock(mu_);
  while (!queue_.empty()) {
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  finished = finished_;
}

void ConnectionWriter::Delivered(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    // Fail() may have zeroed the count while bytes were in flight; the minimum keeps the unsigned
    // value from wrapping.
    queued_bytes_ -= std::min(bytes, queued_bytes_);
  }
  room_.notify_all();
}

// Discards unsent output and wakes every waiting writer, whose call then fails. The callbacks come
// last, after the state is settled.
void ConnectionWriter::Fail() {
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard lock(mu_);
    failed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    MarkDoneLocked(to_run);
  }
  room_.notify_all();
  for (auto& callback : to_run) callback();
}

// Runs the close callbacks without marking the connection failed, so queued output stays and
// further writes are still accepted.
void ConnectionWriter::Cancel() {
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard lock(mu_);
    MarkDoneLocked(to_run);
  }
  for (auto& callback : to_run) callback();
}

bool ConnectionWriter::kept_open() const {
  std::lock_guard lock(mu_);
  return keep_open_;
}

// Close() can still turn this on when the body ends short, so a false answer is final only after
// the response has finished without failure.
bool ConnectionWriter::close_connection() const {
  std::lock_guard lock(mu_);
  return close_after_ || failed_;
}

}  // namespace orvell::http
