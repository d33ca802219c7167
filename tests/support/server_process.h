#pragma once

// A server child process on a free loopback port, for black-box tests.

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvell::testing {

// A program that serves HTTP and prints "Server started at http://127.0.0.1:PORT"
// (the backend's banner), started with `args` (the program path first). It is
// always killed and reaped, also when the test process dies.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // 0 when the program exited or did not print its banner in time.
  int port() const { return port_; }
  // The program's process id (-1 before it started).
  pid_t pid() const { return pid_; }
  // Everything the program printed so far (standard output and error).
  const std::string& output() const { return output_; }

  // Reads output until `text` appears (or a few seconds pass).
  bool WaitFor(const std::string& text);
  // Reads output until `text` appears `count` times (or a few seconds pass).
  bool WaitForCount(const std::string& text, int count);
  // Reads whatever output arrives within `ms` milliseconds.
  void Drain(int ms);
  // Sends `signal` and waits for the exit status (-1 when it did not exit
  // normally in time).
  int Stop(int signal);

 private:
  void ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  std::string output_;
};

// Sends `request` on a new loopback connection to `port` and returns
// everything the server sends back until it closes (or 5 s pass quietly).
std::string RawHttpExchange(int port, const std::string& request);

// A TCP connection to 127.0.0.1:`port`; -1 when it cannot be made.
int ConnectLoopback(int port);

}  // namespace orvell::testing
