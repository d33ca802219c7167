#pragma once

// A server child process on a free loopback port and a minimal HTTP client,
// for black-box tests of the API.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace orvell::testing {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;  // everything received, for failure messages

  // The first value of `name` (any case), "" when absent.
  std::string Header(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Headers(std::string_view name) const;
  bool Has(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // send the body with chunked transfer encoding
};

// Sends one request on a new connection ("Connection: close") and parses the
// answer (Content-Length or chunked body).
HttpResponse Send(int port, const HttpRequest& request);

// A fresh data directory filled by orvell-seed from `seeds` (seed files'
// JSON texts, applied in order) and served by orvell-backend on a free
// loopback port. Both go with the object. A `test_server` (a program in the
// binary folder taking the data directory as its one argument) serves
// instead of orvell-backend when given.
class SeededBackend {
 public:
  explicit SeededBackend(const std::vector<std::string>& seeds, const std::string& test_server = "");
  // Empty when the directory was seeded and the server answers.
  const std::string& error() const { return error_; }
  int port() const { return server_ ? server_->port() : 0; }
  std::string output() const { return server_ ? server_->output() : std::string(); }

 private:
  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::string error_;
};

// A fresh data directory set up the way a user would: the first superuser of
// `setup` made with the superuser command, the server (orvell-backend, or
// the test server binary `test_server` of the build) started, and the rest
// of `setup` applied through the API as that superuser: collections with
// POST /api/collections, in order, then records with POST .../records (auth
// records get a matching "passwordConfirm"). `setup` is JSON of the form
// {"collections": [collection...], "records": {"name": [record data...]}}
// and must name at least one "_superusers" record.
class ApiBackend {
 public:
  explicit ApiBackend(const std::string& setup, const std::string& test_server = "");
  // The same with script hook files (name, content) written into the hooks
  // directory ("kl_hooks" beside the data directory) before anything starts.
  ApiBackend(const std::string& setup, const std::vector<std::pair<std::string, std::string>>& hook_files);
  // Empty when everything was set up and the server answers.
  const std::string& error() const { return error_; }
  int port() const { return server_ ? server_->port() : 0; }
  std::string output() const { return server_ ? server_->output() : std::string(); }
  // The auth token of the first superuser.
  const std::string& root_token() const { return root_token_; }
  // The server's process id (0 when it did not start).
  pid_t pid() const { return server_ ? server_->pid() : 0; }
  // The data directory the server runs on.
  std::filesystem::path data_dir() const { return dir_ / "kl_data"; }
  // The default hooks directory of that data directory.
  std::filesystem::path hooks_dir() const { return dir_ / "kl_hooks"; }
  // The server process (null when it did not start).
  ServerProcess* server() { return server_.get(); }

 private:
  void Setup(const std::string& setup, const std::string& test_server);

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::string root_token_;
  std::string error_;
};

}  // namespace orvell::testing
