// Black-box: the real server on a loopback port stores a request's activity
// log in auxiliary.db within the batch window, and on shutdown.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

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
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::string bin = std::string(ORVELL_BIN_DIR) + "/orvell-backend";
      std::string dir = data_dir.string();
      execl(bin.c_str(), bin.c_str(), "--dir", dir.c_str(), "serve", "--http", "127.0.0.1:0", nullptr);
      _exit(127);
    }
    close(out[1]);
    out_fd_ = out[0];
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

std::string Get(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "<connect failed>";
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: serve-test\r\nConnection: close\r\n\r\n";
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

// The number of "_logs" rows matching `where` in the auxiliary database, or
// -1 when it cannot be read yet.
int64_t CountLogs(const std::filesystem::path& aux_db, const std::string& where) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aux_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 2000);
  int64_t count = -1;
  sqlite3_stmt* stmt = nullptr;
  std::string sql = "SELECT count(*) FROM _logs WHERE " + where;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

TEST(LogsServeTest, RequestLogReachesTheLogsTableWithinTheBatchWindow) {
  TempDir dir;
  ServeProcess server(dir / "kl_data");
  ASSERT_NE(server.port(), 0) << server.output();
  auto aux = dir / "kl_data" / "auxiliary.db";

  std::string health = Get(server.port(), "/api/health");
  ASSERT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  const std::string where =
      "message = 'GET /api/health' AND level = 0 AND json_extract(data, '$.status') = 200 AND "
      "json_extract(data, '$.userAgent') = 'serve-test' AND json_extract(data, '$.type') = 'request'";
  // The batch is written about 3 seconds after the latest entry.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (CountLogs(aux, where) != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(CountLogs(aux, where), 1) << server.output();

  // A failed request is logged at error level; the shutdown stores it
  // without waiting for the batch window.
  std::string missing = Get(server.port(), "/api/missing-route");
  ASSERT_TRUE(missing.starts_with("HTTP/1.1 404")) << missing;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.output();
  EXPECT_EQ(CountLogs(aux, "message = 'GET /api/missing-route' AND level = 8 AND "
                           "json_extract(data, '$.status') = 404"),
            1);
}

}  // namespace
}  // namespace orvell::testing
