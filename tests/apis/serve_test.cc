// Starts the real server on a free loopback port with a fresh data directory
// and talks to it over plain sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

using namespace std::chrono_literals;

// `orvell-backend serve` as a child process, always killed and reaped.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& data_dir) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
#ifdef __linux__
      // The server never outlives a test process that crashed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::string bin = std::string(ORVELL_BIN_DIR) + "/orvell-backend";
      std::string dir = data_dir.string();
      execl(bin.c_str(), bin.c_str(), "--dir", dir.c_str(), "serve", "--http", "127.0.0.1:0", nullptr);
      _exit(127);
    }
    close(out[1]);
    out_fd_ = out[0];
    // Wait for the start banner and take the port from its URL.
    static const std::regex kStarted(R"(Server started at http://127\.0\.0\.1:(\d+))");
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && port_ == 0) {
      ReadSome(200);
      std::smatch match;
      if (std::regex_search(output_, match, kStarted)) port_ = std::stoi(match[1]);
    }
  }
  ~ServeProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }

  int port() const { return port_; }
  const std::string& output() const { return output_; }

  // Reads output until `text` appears (or a few seconds pass).
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) ReadSome(100);
    return output_.find(text) != std::string::npos;
  }

  // Sends `signal` and waits for the exit status (-1 when it did not exit in time).
  int Stop(int signal) {
    kill(pid_, signal);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        ReadSome(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ReadSome(50);
    }
    return -1;
  }

 private:
  void ReadSome(int timeout_ms) {
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string output_;
};

// One request on a new connection; everything the server sends back.
std::string Exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "<connect failed>";
  }
  (void)!write(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  pollfd poll_fd{fd, POLLIN, 0};
  while (poll(&poll_fd, 1, 5000) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

std::string Get(int port, const std::string& path) {
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(ServeTest, AnswersHealthAndErrorsAndStopsGracefully) {
  TempDir dir;
  ServeProcess server(dir / "kl_data");
  ASSERT_NE(server.port(), 0) << server.output();
  EXPECT_NE(server.output().find("└─ REST API:  http://127.0.0.1:"), std::string::npos) << server.output();
  EXPECT_TRUE(server.WaitFor("superuser upsert EMAIL PASS")) << server.output();

  std::string health = Get(server.port(), "/api/health");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  EXPECT_NE(health.find(R"({"message":"API is healthy.","code":200,"data":{}})"), std::string::npos) << health;

  std::string missing = Get(server.port(), "/api/missing");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404")) << missing;
  EXPECT_NE(missing.find(R"("message":"The requested resource wasn't found.","status":404)"), std::string::npos);

  std::string malformed = Exchange(server.port(), "NOT A REQUEST\r\n\r\n");
  EXPECT_TRUE(malformed.starts_with("HTTP/1.1 400")) << malformed;

  EXPECT_TRUE(std::filesystem::exists(dir / "kl_data/data.db"));
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.output();
}

TEST(ServeTest, InterruptStopsTheServerToo) {
  TempDir dir;
  ServeProcess server(dir / "kl_data");
  ASSERT_NE(server.port(), 0) << server.output();
  EXPECT_EQ(server.Stop(SIGINT), 0) << server.output();
}

}  // namespace
}  // namespace orvell::testing
