/*
 * Starts a program as a child with its standard output and error joined in one pipe, and learns
 * its port by matching the banner in that output. ReadSome alone adds to output_; the waiting
 * methods call it in short slices until their condition holds or a deadline passes. A pid_ above
 * zero means a child still to be reaped, so the constructor and Stop reset it to -1 once they have
 * done that. The free functions at the end talk to a port directly.
 */
#include "support/server_process.h"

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
#include <regex>

namespace orvell::testing {

using namespace std::chrono_literals;

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
#ifdef __linux__
    // The server never outlives a test process that crashed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // dup2 copies lack the close-on-exec flag, so descriptors 1 and 2 survive execv while the
    // original pipe ends close.
    dup2(out[1], 1);
    dup2(out[1], 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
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
    int status = 0;
    // A successful waitpid frees the process id for reuse, so pid_ must be cleared or the
    // destructor could signal a stranger.
    if (pid_ > 0 && port_ == 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // exited before serving
      ReadSome(0);
      break;
    }
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

bool ServerProcess::WaitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) ReadSome(100);
  return output_.find(text) != std::string::npos;
}

namespace {

int CountOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

// Counts over everything printed since the start, not since this call: to await one more
// occurrence, pass the earlier count plus one.
bool ServerProcess::WaitForCount(const std::string& text, int count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (CountOf(output_, text) < count && std::chrono::steady_clock::now() < deadline) ReadSome(100);
  return CountOf(output_, text) >= count;
}

void ServerProcess::Drain(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) ReadSome(50);
}

// Reading between the checks keeps a child that prints much while shutting down from blocking on a
// full pipe. On timeout pid_ stays set, which leaves the kill to the destructor.
int ServerProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ReadSome(0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ReadSome(50);
  }
  return -1;
}

void ServerProcess::ReadSome(int timeout_ms) {
  pollfd fd{out_fd_, POLLIN, 0};
  // Zero means the time ran out and -1 an error; both leave output_ as it was.
  if (poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t n = read(out_fd_, buffer, sizeof buffer);
  if (n > 0) output_.append(buffer, static_cast<size_t>(n));
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string RawHttpExchange(int port, const std::string& request) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "<connect failed>";
  (void)!write(fd, request.data(), request.size());
  std::string reply;
  char buffer[4096];
  pollfd poll_fd{fd, POLLIN, 0};
  // The 5000 ms apply to each wait anew, not to the whole exchange, so a server that keeps the
  // connection open adds that delay after its last byte.
  while (poll(&poll_fd, 1, 5000) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

}  // namespace orvell::testing
