#pragma once

// A server-sent events client over a raw loopback socket, for black-box
// tests of the realtime stream: it decodes the chunked body and splits it
// into events, and it can stop reading to play a stalled client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvell::testing {

struct SseEvent {
  std::string id;
  std::string name;
  std::string data;  // the "data:" lines joined with "\n"
};

class SseClient {
 public:
  // Opens GET /api/realtime; a `receive_buffer` above 0 shrinks the
  // socket's receive buffer (set before connecting).
  explicit SseClient(int port, int receive_buffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    std::string request = "GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    (void)!write(fd_, request.data(), request.size());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head_.empty() && std::chrono::steady_clock::now() < deadline) {
      if (!ReadMore(1000) && closed_) break;
    }
  }
  ~SseClient() {
    if (fd_ >= 0) close(fd_);
  }
  SseClient(const SseClient&) = delete;
  SseClient& operator=(const SseClient&) = delete;

  // The response head (status line and header fields).
  const std::string& head() const { return head_; }
  bool closed() const { return closed_; }

  // The next event within `timeout_ms`, or none (timeout or closed stream).
  std::optional<SseEvent> Next(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto event = TakeEvent()) return event;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || closed_) return std::nullopt;
      ReadMore(static_cast<int>(left.count()));
    }
  }

  // Every event that arrives within `ms`.
  std::vector<SseEvent> Collect(int ms) {
    std::vector<SseEvent> events;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto event = Next(static_cast<int>(left.count()));
      if (!event) break;
      events.push_back(std::move(*event));
    }
    return events;
  }

  // Reads and drops everything until the server closes the connection;
  // false when it is still open after `timeout_ms`.
  bool WaitClosed(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      ReadMore(static_cast<int>(left.count()));
      body_.clear();
    }
    return true;
  }

 private:
  // Reads what arrives within `timeout_ms` and decodes it; false when
  // nothing came.
  bool ReadMore(int timeout_ms) {
    if (fd_ < 0 || closed_) return false;
    pollfd poll_fd{fd_, POLLIN, 0};
    if (poll(&poll_fd, 1, timeout_ms) <= 0) return false;
    char buffer[16384];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    raw_.append(buffer, static_cast<size_t>(n));
    Decode();
    return true;
  }

  void Decode() {
    if (head_.empty()) {
      auto end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      head_ = raw_.substr(0, end + 2);
      raw_.erase(0, end + 4);
    }
    // Chunked transfer coding: size line, data, CRLF.
    for (;;) {
      auto line_end = raw_.find("\r\n");
      if (line_end == std::string::npos) return;
      size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
      if (raw_.size() < line_end + 2 + size + 2) return;
      body_.append(raw_, line_end + 2, size);
      raw_.erase(0, line_end + 2 + size + 2);
      if (size == 0) {
        closed_ = true;
        return;
      }
    }
  }

  std::optional<SseEvent> TakeEvent() {
    auto end = body_.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    std::string block = body_.substr(0, end + 1);
    body_.erase(0, end + 2);
    SseEvent event;
    size_t start = 0;
    bool has_data = false;
    while (start < block.size()) {
      auto stop = block.find('\n', start);
      std::string line = block.substr(start, stop - start);
      start = stop + 1;
      if (line.starts_with("id:")) event.id = line.substr(3);
      if (line.starts_with("event:")) event.name = line.substr(6);
      if (line.starts_with("data:")) {
        if (has_data) event.data += '\n';
        event.data += line.substr(5);
        has_data = true;
      }
    }
    return event;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string raw_;
  std::string head_;
  std::string body_;
};

}  // namespace orvell::testing
