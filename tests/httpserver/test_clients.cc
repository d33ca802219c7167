/*
 * Runs the test server as a child process and talks to it in two ways: through libcurl for
 * ordinary requests and through a plain socket for exact bytes. The child's stdout is a pipe that
 * carries its port numbers during start-up and its log later, and ReadLine is the one place that
 * reads it. A ServerProcess must have reported its port before its URLs are of use. Fetch and
 * RawExchange keep no state between calls, so each call opens its own connection. Failures come
 * back as values, such as an error text, an empty reply or -1, and the test decides what they
 * mean.
 */
#include "test_clients.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

// Handed to posix_spawn so that the child inherits the test's environment.
extern char** environ;

namespace orvell::testing {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl may deliver a body in several pieces, so this appends. Returning a count other than the
// one received would make curl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, the status line and the final blank line included.
// Those two normally have no colon and so add no entry.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<HttpResult*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) result->headers.clear();  // a new response (after 100 or a redirect)
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    result->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

}  // namespace

// There is no exception on failure: port_ stays 0, and callers must check started() before using
// the object.
ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // argv points into these strings, so the vector must be complete before the pointers are taken
  // and must live until the spawn returns.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the write end, or reading would not report end of file
  // after the child exits.
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  if (rc != 0) {
    // Keeps the destructor and Terminate from signalling a process that was never created.
    pid_ = -1;
    return;
  }
  std::string line;
  // The 20 seconds apply to each line, not to the whole start-up. Reading stops at the "listening
  // on" line, so a "redirect on" line counts only if it is printed earlier. The offsets 12 and 13
  // are the lengths of the two prefixes.
  while (ReadLine(line, std::chrono::seconds(20))) {
    if (line.rfind("redirect on ", 0) == 0) redirect_port_ = std::atoi(line.c_str() + 12);
    if (line.rfind("listening on ", 0) == 0) {
      port_ = std::atoi(line.c_str() + 13);
      break;
    }
  }
}

ServerProcess::~ServerProcess() {
  // The guard matters: kill(-1, ...) would signal every process the user may signal. The waitpid
  // call reaps the child so that no zombie remains.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

// Returns one line without its newline, or false on timeout, end of file or error. Bytes after the
// newline wait in pending_ for the next call, while output_ keeps everything read. A buffered line
// is returned even with no time left.
bool ServerProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    // Recomputed on each round, so output that arrives in small pieces can't stretch the total
    // wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || out_fd_ < 0) return false;
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    output_.append(buffer, static_cast<size_t>(n));
  }
}

std::string ServerProcess::Url(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

int ServerProcess::Terminate(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() > deadline) return -1;  // the destructor kills it
    std::string line;
    // Serves as the pause between checks and also empties the pipe: a child blocked on a full pipe
    // could not exit.
    ReadLine(line, std::chrono::milliseconds(20));
  }
  // The child has been reaped and its number may be reused, so the destructor must not signal it.
  pid_ = -1;
  std::string line;
  // Collects what was still in the pipe at exit, which makes output() complete.
  while (ReadLine(line, std::chrono::milliseconds(50))) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ignores case and returns the first match. An absent header and an empty one look the same to the
// caller.
std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

HttpResult Fetch(const std::string& url, const HttpOptions& options) {
  HttpResult result;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  // Setting the method name alone would leave curl waiting for a body that a HEAD response doesn't
  // have.
  if (options.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  // Keeps curl from using signals for timeouts, which matters because tests also call Fetch from a
  // second thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Stops curl from resolving "/../" itself, so the server sees the path as the test wrote it.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_slist* headers = nullptr;
  for (const auto& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_slist* resolve = nullptr;
  if (!options.resolve.empty()) {
    resolve = curl_slist_append(resolve, options.resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  if (options.send_body) {
    // curl keeps only the pointer, so options.body must stay alive until the transfer ends. The
    // explicit size allows empty bodies and embedded zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
  }
  curl_mime* mime = nullptr;
  if (!options.form_files.empty() || !options.form_fields.empty()) {
    mime = curl_mime_init(curl);
    for (const auto& [field, value] : options.form_fields) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, field.c_str());
      curl_mime_data(part, value.data(), value.size());
    }
    for (const auto& [field, path] : options.form_files) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, field.c_str());
      curl_mime_filedata(part, path.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  }
  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  // Stays 0 when no response arrived, for example after a refused connection.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  // The form and the lists are used during the transfer, so they are freed only after it.
  if (mime != nullptr) curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return result;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
  return RawExchange(port, std::vector<std::string>{bytes}, std::chrono::milliseconds(0), timeout);
}

std::string RawExchange(int port, const std::vector<std::string>& parts, std::chrono::milliseconds gap,
                        std::chrono::milliseconds timeout) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    for (size_t part = 0; part < parts.size(); ++part) {
      // No wait before the first part, so a single-part exchange ignores the gap.
      if (part > 0) std::this_thread::sleep_for(gap);
      const std::string& bytes = parts[part];
      size_t sent = 0;
      while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test program.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Leaves the sending loop for this part but not the exchange: the server may have replied
        // before closing, and that reply is still read below.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    // The timeout starts after the last part is sent, so the gaps don't use it up.
    auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[8192];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // Zero means the server closed the connection. Closing, an error and the timeout all return
      // what was collected, so tests that need to tell them apart measure the time.
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

int RawStatus(const std::string& reply) {
  // In "HTTP/1.1 400" the code starts at offset 9 and ends at 12, the minimum length. atoi stops
  // at the space that follows.
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.c_str() + 9);
}

}  // namespace orvell::testing
