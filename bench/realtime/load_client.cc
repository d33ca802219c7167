// Load client of the realtime benchmark: holds many SSE clients on
// loopback (spread over several 127.0.0.x source addresses), subscribes
// them, creates records at a steady rate and measures when each create
// arrives at every client its rule admits.
//
// Usage: orvell-realtime-load PORT SERVER_PID ROOT_TOKEN CLIENTS_FILE STALLED RATE SECONDS [SOURCES]
// CLIENTS_FILE: one line per client, "-" for a guest or "USER_ID TOKEN".
// The first STALLED guests shrink their receive buffer and never read
// after subscribing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/json.hpp>

namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

int Connect(int port, int source, bool blocking, int receive_buffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl((127u << 24) | (2u + static_cast<unsigned>(source)));
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one HTTP response on a blocking keep-alive connection; returns the
// status (0 on failure) and the body.
int ReadResponse(int fd, std::string& buffer, std::string* body = nullptr) {
  for (;;) {
    auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      int status = std::atoi(buffer.c_str() + 9);
      size_t length = 0;
      std::string head = buffer.substr(0, head_end);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 15));
      while (buffer.size() < head_end + 4 + length) {
        char chunk[8192];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return 0;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      if (body) *body = buffer.substr(head_end + 4, length);
      buffer.erase(0, head_end + 4 + length);
      return status;
    }
    char chunk[8192];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

struct Stream {
  int fd = -1;
  int source = 0;
  std::string user;   // empty: guest
  std::string token;
  bool stalled = false;
  std::string id;     // from KL_CONNECT
  std::string raw;    // undecoded bytes
  std::string body;   // decoded event text
  bool head_done = false;
  bool closed = false;
};

// Decodes the chunked body and hands each complete event block to `on_event`.
template <class OnEvent>
void Decode(Stream& s, OnEvent&& on_event) {
  if (!s.head_done) {
    auto end = s.raw.find("\r\n\r\n");
    if (end == std::string::npos) return;
    s.raw.erase(0, end + 4);
    s.head_done = true;
  }
  size_t at = 0;
  for (;;) {
    auto line_end = s.raw.find("\r\n", at);
    if (line_end == std::string::npos) break;
    size_t size = std::strtoul(s.raw.c_str() + at, nullptr, 16);
    if (s.raw.size() < line_end + 2 + size + 2) break;
    s.body.append(s.raw, line_end + 2, size);
    at = line_end + 2 + size + 2;
    if (size == 0) s.closed = true;
  }
  s.raw.erase(0, at);
  size_t start = 0;
  for (;;) {
    auto end = s.body.find("\n\n", start);
    if (end == std::string::npos) break;
    on_event(std::string_view(s.body).substr(start, end - start));
    start = end + 2;
  }
  s.body.erase(0, start);
}

std::string_view Field(std::string_view block, std::string_view name) {
  size_t at = 0;
  while (at < block.size()) {
    auto end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    auto line = block.substr(at, end - at);
    if (line.starts_with(name)) return line.substr(name.size());
    at = end + 1;
  }
  return {};
}

long ReadRssKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close_paren = text.rfind(')');
  std::istringstream rest(text.substr(close_paren + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // Fields after the name start at 3 (state); utime is 14, stime 15.
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s PORT SERVER_PID ROOT_TOKEN CLIENTS_FILE STALLED RATE SECONDS [SOURCES]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int server_pid = std::atoi(argv[2]);
  const std::string root = argv[3];
  const int stalled_count = std::atoi(argv[5]);
  const int rate = std::atoi(argv[6]);
  const int seconds = std::atoi(argv[7]);
  const int sources = argc > 8 ? std::atoi(argv[8]) : 16;

  std::vector<Stream> streams;
  {
    std::ifstream in(argv[4]);
    std::string line;
    int guests = 0;
    while (std::getline(in, line)) {
      Stream s;
      if (line != "-") {
        auto space = line.find(' ');
        s.user = line.substr(0, space);
        s.token = line.substr(space + 1);
      } else {
        s.stalled = guests++ < stalled_count;
      }
      streams.push_back(std::move(s));
    }
  }
  const size_t n = streams.size();
  long rss_before = ReadRssKb(server_pid);

  // Connect every stream and read its KL_CONNECT.
  int ep = epoll_create1(0);
  std::string get = "GET /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
  size_t connected = 0;
  auto started = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    auto& s = streams[i];
    s.source = static_cast<int>(i % static_cast<size_t>(sources));
    s.fd = Connect(port, s.source, true, s.stalled ? 4096 : 0);
    if (s.fd < 0 || !WriteAll(s.fd, get)) {
      std::fprintf(stderr, "connect %zu failed: %s\n", i, std::strerror(errno));
      return 1;
    }
    fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &event);
  }
  std::vector<epoll_event> ready(1024);
  char buffer[65536];
  auto pump = [&](int timeout_ms, auto&& on_event) {
    int count = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), timeout_ms);
    for (int k = 0; k < count; ++k) {
      size_t i = ready[k].data.u64;
      auto& s = streams[i];
      if (s.stalled && !s.id.empty()) continue;
      for (;;) {
        ssize_t got = read(s.fd, buffer, sizeof buffer);
        if (got <= 0) {
          if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            s.closed = true;
            epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
          }
          break;
        }
        s.raw.append(buffer, static_cast<size_t>(got));
      }
      Decode(s, [&](std::string_view block) { on_event(i, block); });
    }
  };
  while (connected < n) {
    pump(1000, [&](size_t i, std::string_view block) {
      if (Field(block, "event:") == "KL_CONNECT") {
        streams[i].id = std::string(Field(block, "id:"));
        ++connected;
      }
    });
    if (Clock::now() - started > std::chrono::seconds(120)) {
      std::fprintf(stderr, "only %zu of %zu connected\n", connected, n);
      return 1;
    }
  }
  // Stalled readers stop reading from here on.
  for (auto& s : streams) {
    if (s.stalled) epoll_ctl(ep, EPOLL_CTL_DEL, s.fd, nullptr);
  }

  // Subscribe each client from its own source address.
  {
    std::vector<int> posts(static_cast<size_t>(sources), -1);
    std::vector<std::string> pending(static_cast<size_t>(sources));
    for (auto& s : streams) {
      int& fd = posts[static_cast<size_t>(s.source)];
      if (fd < 0) fd = Connect(port, s.source, true);
      std::string body = R"({"clientId":")" + s.id + R"(","subscriptions":["items/*"]})";
      std::string request = "POST /api/realtime HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
      if (!s.token.empty()) request += "Authorization: " + s.token + "\r\n";
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      if (!WriteAll(fd, request) || ReadResponse(fd, pending[static_cast<size_t>(s.source)]) != 204) {
        std::fprintf(stderr, "subscribe failed\n");
        return 1;
      }
    }
    for (int fd : posts) {
      if (fd >= 0) close(fd);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  long rss_idle = ReadRssKb(server_pid);

  // The writer: `rate` creates per second, alternately without owner
  // (guests see it) and owned by a random user (only that user sees it).
  std::vector<std::string> users;
  size_t guests = 0, stalled = 0;
  for (const auto& s : streams) {
    if (!s.user.empty()) users.push_back(s.user);
    else if (s.stalled) ++stalled;
    else ++guests;
  }
  std::atomic<bool> writing{true};
  std::atomic<size_t> expected{0}, created{0};
  double cpu_before = CpuSeconds(server_pid);
  std::thread writer([&] {
    int fd = Connect(port, sources, true);
    std::string pending;
    std::mt19937 random(42);
    auto next = Clock::now();
    for (int k = 0; k < rate * seconds; ++k) {
      next += std::chrono::microseconds(1000000 / rate);
      std::this_thread::sleep_until(next);
      std::string owner = (k % 2 == 0 || users.empty()) ? "" : users[random() % users.size()];
      std::string body = R"({"owner":")" + owner + R"(","sent":)" + std::to_string(NowNs()) + "}";
      std::string request = "POST /api/collections/items/records HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nAuthorization: " + root + "\r\n" +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      if (!WriteAll(fd, request) || ReadResponse(fd, pending) != 200) {
        std::fprintf(stderr, "create failed\n");
        break;
      }
      ++created;
      expected += owner.empty() ? guests : 1;
    }
    writing = false;
    close(fd);
  });

  std::vector<int64_t> latencies;
  latencies.reserve(static_cast<size_t>(rate) * seconds * (guests + 1) / 2 + 1024);
  size_t violations = 0;
  auto on_event = [&](size_t i, std::string_view block) {
    auto data = Field(block, "data:");
    if (data.empty()) return;
    int64_t now = NowNs();
    boost::system::error_code ec;
    auto value = json::parse(data, ec);
    if (ec) return;
    const auto& record = value.at("record").as_object();
    std::string owner(record.at("owner").as_string());
    if (owner != streams[i].user) ++violations;
    latencies.push_back(now - static_cast<int64_t>(record.at("sent").to_number<double>()));
  };
  while (writing) pump(100, on_event);
  double cpu_write_end = CpuSeconds(server_pid);
  auto drain_until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < drain_until && latencies.size() < expected) pump(100, on_event);
  double cpu_after = CpuSeconds(server_pid);
  writer.join();

  size_t closed_stalled = 0;
  for (const auto& s : streams) {
    if (!s.stalled) continue;
    char probe;
    ssize_t got = recv(s.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN)) ++closed_stalled;
  }
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    if (latencies.empty()) return 0.0;
    return static_cast<double>(latencies[static_cast<size_t>(p * (latencies.size() - 1))]) / 1e6;
  };
  std::printf("clients %zu (guests %zu, users %zu, stalled %zu)\n", n, guests, users.size(), stalled);
  std::printf("creates %zu, expected deliveries %zu, delivered %zu, denied records received %zu\n",
              created.load(), expected.load(), latencies.size(), violations);
  std::printf("latency create->arrival p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99), pct(1.0));
  std::printf("server RSS before %ld kB, idle with clients %ld kB: %.2f kB per idle client\n", rss_before, rss_idle,
              static_cast<double>(rss_idle - rss_before) / static_cast<double>(n));
  std::printf("server CPU %.2f s while writing, %.2f s with drain: %.1f us per delivered message\n",
              cpu_write_end - cpu_before, cpu_after - cpu_before,
              latencies.empty() ? 0.0 : (cpu_after - cpu_before) * 1e6 / static_cast<double>(latencies.size()));
  std::printf("stalled readers closed by the server: %zu of %zu\n", closed_stalled, stalled);
  return 0;
}
