#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace orvell::testing {

// The test server running as a child process; killed (and reaped) when this
// goes away, whatever happened in the test.
class ServerProcess {
 public:
  // Starts `program` with `args` and waits for its "listening on <port>" line.
  ServerProcess(const std::string& program, const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  int redirect_port() const { return redirect_port_; }
  std::string Url(const std::string& path, const std::string& scheme = "http") const;

  // Sends SIGTERM and waits for the exit; returns the exit status (-1 on signal or timeout).
  int Terminate(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // What the server printed on stdout so far (after Terminate: everything).
  const std::string& output() const { return output_; }

 private:
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int port_ = 0;
  int redirect_port_ = 0;
  std::string output_;
  std::string pending_;
};

struct HttpResult {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string error;  // curl's error text when the transfer failed
  std::string Header(const std::string& name) const;
};

struct HttpOptions {
  std::string method = "GET";
  std::string body;
  bool send_body = false;
  std::vector<std::string> headers;  // "Name: value"
  std::string ca_file;               // trust this CA (TLS)
  bool follow_redirects = false;
  long timeout_ms = 20000;
  std::vector<std::pair<std::string, std::string>> form_files;   // field -> file path (multipart)
  std::vector<std::pair<std::string, std::string>> form_fields;  // field -> value (multipart)
  std::string resolve;               // "host:port:address" override
};

HttpResult Fetch(const std::string& url, const HttpOptions& options = {});

// Sends raw bytes on a new loopback connection and returns everything the
// server sends back until it closes the connection or `timeout` passes.
std::string RawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The same with the bytes sent in parts, `gap` apart.
std::string RawExchange(int port, const std::vector<std::string>& parts, std::chrono::milliseconds gap,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The status code of the first response in a raw HTTP reply ("HTTP/1.1 400 ...").
int RawStatus(const std::string& reply);

}  // namespace orvell::testing
