/*
 * Runs a real backend as a child process on prepared data and talks to it over plain loopback
 * sockets. Send turns a request into bytes, writes them, reads until the peer closes or goes
 * quiet, and splits the answer into status, headers and body. The two fixtures fill the data
 * directory differently: one runs a seeding program before the server starts, the other makes a
 * superuser on the command line and posts everything else through Send once the server is up. A
 * step that fails leaves its text in error_ and ends the setup there, so read error() before using
 * the port.
 */
#include "blackbox_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>

#include <boost/json.hpp>

#include "support/process.h"

namespace orvell::testing {

using namespace std::chrono_literals;

// The sizes are compared first because strncasecmp looks at no more than name.size() characters:
// without that check "Content" would match "Content-Type".
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

// Keeps repeated headers apart, such as several Set-Cookie lines; the result is empty when the
// name is absent.
std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) values.push_back(value);
  }
  return values;
}

// Tells a header with an empty value from a missing one, which Header() returns alike as "".
bool HttpResponse::Has(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

namespace {

// send() may take only part of the data, so the loop drops what was taken and offers the rest.
// Empty data succeeds without a call.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A server may refuse a request and close before its body was sent:
    // that is a failed write here, not a signal that ends the test.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Example: "5\r\nhello\r\n0\r\n\r\n" reads size 5, appends "hello", drops 7 bytes with the line
// end, then stops at size 0. A chunk cut short by a lost connection is left out, and the chunks
// before it are returned.
std::string Dechunk(std::string_view data) {
  std::string body;
  for (;;) {
    size_t line_end = data.find("\r\n");
    if (line_end == std::string_view::npos) break;
    size_t size = std::stoul(std::string(data.substr(0, line_end)), nullptr, 16);
    data.remove_prefix(line_end + 2);
    if (size == 0 || data.size() < size) break;
    body.append(data.substr(0, size));
    // remove_prefix must not go past the end, and the data may stop right after the chunk, before
    // its line end.
    data.remove_prefix(std::min(data.size(), size + 2));
  }
  return body;
}

}  // namespace

// A failed connection leaves status 0 and a marker in raw, so a test that prints raw shows the
// cause.
HttpResponse Send(int port, const HttpRequest& request) {
  HttpResponse response;
  int fd = ConnectLoopback(port);
  if (fd < 0) {
    response.raw = "<connect failed>";
    return response;
  }
  // "Connection: close" makes the server end the connection after its answer, which is what ends
  // the read loop below without waiting for the timeout.
  std::string head = request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  if (request.chunked) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
  } else {
    if (!request.body.empty()) head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    head += "\r\n";
  }
  bool sent = WriteAll(fd, head);
  if (sent && request.chunked) {
    // 64 KiB chunks, then the last one.
    std::string_view rest = request.body;
    char size[32];
    while (sent && !rest.empty()) {
      std::string_view chunk = rest.substr(0, 64 * 1024);
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      sent = WriteAll(fd, size) && WriteAll(fd, chunk) && WriteAll(fd, "\r\n");
      rest.remove_prefix(chunk.size());
    }
    // The zero chunk ends the body. The loop never sends an empty chunk itself, since that would
    // read as this end mark.
    if (sent) sent = WriteAll(fd, "0\r\n\r\n");
  } else if (sent) {
    sent = WriteAll(fd, request.body);
  }
  // A server may answer (and close) before the whole body was sent; read
  // whatever came back either way.
  char buffer[16384];
  pollfd poll_fd{fd, POLLIN, 0};
  // The 10 seconds bound each silence, not the whole answer. A timeout is no error here: what has
  // arrived by then is parsed.
  while (poll(&poll_fd, 1, 10000) > 0) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    response.raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);

  size_t head_end = response.raw.find("\r\n\r\n");
  // Without a complete head the status stays 0 and only raw is filled.
  if (head_end == std::string::npos) return response;
  // These views point into response.raw, which must not change while they are in use.
  std::string_view head_text = std::string_view(response.raw).substr(0, head_end);
  size_t line_end = head_text.find("\r\n");
  std::string_view status_line = head_text.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code stands at offset 9 and takes three characters, so the line needs
  // at least 12.
  if (status_line.size() >= 12) response.status = std::stoi(std::string(status_line.substr(9, 3)));
  // line_end moves on before the colon check, so skipping a line without a colon still makes
  // progress; it becomes npos after the last header.
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head_text.find("\r\n", start);
    std::string_view line = head_text.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::string_view body = std::string_view(response.raw).substr(head_end + 4);
  if (response.Header("Transfer-Encoding") == "chunked") {
    response.body = Dechunk(body);
  } else {
    response.body = std::string(body);
  }
  return response;
}

// The seeder runs once per seed and before the server starts. The first failure returns with
// server_ still null, so port() gives 0.
SeededBackend::SeededBackend(const std::vector<std::string>& seeds, const std::string& test_server) {
  std::string data_dir = (dir_ / "kl_data").string();
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string file = (dir_ / ("seed" + std::to_string(i) + ".json")).string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // seeder opens it.
    std::ofstream(file) << seeds[i];
    auto seeded = RunProcess({std::string(ORVELL_BIN_DIR) + "/orvell-seed", data_dir, file});
    if (seeded.exit_code != 0) {
      error_ = "seed " + std::to_string(i) + ": " + seeded.err;
      return;
    }
  }
  std::vector<std::string> args = {std::string(ORVELL_BIN_DIR) + "/orvell-backend", "--dir", data_dir, "serve",
                                   "--http", "127.0.0.1:0"};
  if (!test_server.empty()) args = {std::string(ORVELL_BIN_DIR) + "/" + test_server, data_dir};
  server_ = std::make_unique<ServerProcess>(args);
  if (server_->port() == 0) error_ = "the server did not start: " + server_->output();
}

ApiBackend::ApiBackend(const std::string& setup, const std::string& test_server) { Setup(setup, test_server); }

// The name may contain folders, so the parent directories are made first.
ApiBackend::ApiBackend(const std::string& setup, const std::vector<std::pair<std::string, std::string>>& hook_files) {
  for (const auto& [name, content] : hook_files) {
    std::filesystem::path path = hooks_dir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  Setup(setup, "");
}

// The order matters: login needs the running server, creating collections needs the token, and
// records need their collections.
void ApiBackend::Setup(const std::string& setup, const std::string& test_server) {
  namespace json = boost::json;
  boost::system::error_code ec;
  json::value parsed = json::parse(setup, ec);
  if (ec || !parsed.is_object()) {
    error_ = "setup is not a JSON object";
    return;
  }
  const json::object& spec = parsed.as_object();
  json::array collections;
  json::object records;
  if (const auto* list = spec.if_contains("collections")) collections = list->as_array();
  if (const auto* map = spec.if_contains("records")) records = map->as_object();
  json::array superusers;
  if (const auto* list = records.if_contains("_superusers")) superusers = list->as_array();
  if (superusers.empty()) {
    error_ = "setup names no superuser";
    return;
  }
  std::string email(superusers[0].at("email").as_string());
  std::string password(superusers[0].at("password").as_string());
  // The first superuser is made by the command below, so it leaves the list and is not posted
  // again as a record. Its email and password were copied out before, as erase destroys the
  // element.
  superusers.erase(superusers.begin());
  records["_superusers"] = superusers;

  std::string backend = std::string(ORVELL_BIN_DIR) + "/orvell-backend";
  std::string data_dir = (dir_ / "kl_data").string();
  auto made = RunProcess({backend, "--dir", data_dir, "superuser", "upsert", email, password});
  if (made.exit_code != 0) {
    error_ = "superuser upsert: " + made.err + made.out;
    return;
  }
  std::vector<std::string> args = {backend, "--dir", data_dir, "serve", "--http", "127.0.0.1:0"};
  if (!test_server.empty()) args = {std::string(ORVELL_BIN_DIR) + "/" + test_server, data_dir};
  server_ = std::make_unique<ServerProcess>(args);
  if (server_->port() == 0) {
    error_ = "the server did not start: " + server_->output();
    return;
  }

  auto post = [&](const std::string& target, const json::object& body, const std::string& token) {
    HttpRequest request;
    request.method = "POST";
    request.target = target;
    request.headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) request.headers.emplace_back("Authorization", token);
    request.body = json::serialize(body);
    return Send(port(), request);
  };
  auto login = post("/api/collections/_superusers/auth-with-password",
                    json::object{{"identity", email}, {"password", password}}, "");
  json::value token = json::parse(login.body, ec);
  if (ec || !token.is_object() || !token.as_object().contains("token")) {
    error_ = "superuser login: " + login.raw;
    return;
  }
  root_token_ = std::string(token.at("token").as_string());

  for (const auto& collection : collections) {
    auto created = post("/api/collections", collection.as_object(), root_token_);
    if (created.status != 200) {
      error_ = "create collection: " + created.raw;
      return;
    }
  }
  for (const auto& [name, list] : records) {
    for (const auto& record : list.as_array()) {
      json::object data = record.as_object();
      // A "passwordConfirm" given in the setup is kept as it is.
      if (const auto* secret = data.if_contains("password"); secret != nullptr && !data.contains("passwordConfirm")) {
        json::value confirm = *secret;  // copied first: the insert may move the members
        data["passwordConfirm"] = std::move(confirm);
      }
      auto created = post("/api/collections/" + std::string(name) + "/records", data, root_token_);
      if (created.status != 200) {
        error_ = "create record of " + std::string(name) + ": " + created.raw;
        return;
      }
    }
  }
}

}  // namespace orvell::testing
