/*
 * Runs a Python SMTP server as a child process and picks up the mail it receives from files rather
 * than from its output. The constructor prepares a mail directory and, for TLS, a certificate,
 * then starts the child and reads its pipe until the listening port appears. The pipe is not read
 * after that, so output_ holds startup text only. Messages rereads the directory on every call,
 * and the free functions take the raw message text apart.
 */
#include "support/smtp_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace orvell::testing {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The unfolded header lines of `data`.
std::vector<std::string> HeaderLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) break;
    // A line starting with a blank continues the one before and keeps that blank: "Subject: a"
    // followed by " b" becomes "Subject: a b".
    if ((line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

SmtpPeer::SmtpPeer(std::vector<std::string> args, bool tls) {
  std::string out = (dir_ / "mail").string();
  std::filesystem::create_directories(out);
  std::vector<std::string> argv = {"/usr/bin/python3", ORVELL_SMTP_PEER, "--out", out};
  if (tls) {
    std::string cert = (dir_ / "cert.pem").string();
    std::string key = (dir_ / "key.pem").string();
    auto made = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                            "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    // Without a certificate no child is started: port_ stays 0 and pid_ -1, so the destructor has
    // nothing to kill.
    if (made.exit_code != 0) {
      output_ = "openssl: " + made.err;
      return;
    }
    argv.insert(argv.end(), {"--cert", cert, "--key", key});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
#ifdef __linux__
    // The peer never outlives a test process that crashed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  // With the parent's copy of the write end closed, a child that dies early makes read return 0,
  // which ends the loop below before its deadline.
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  static const std::regex kListening(R"(SMTP peer listening on (\d+))");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, 200) > 0) {
      char buffer[4096];
      ssize_t n = read(out_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    std::smatch match;
    if (std::regex_search(output_, match, kListening)) port_ = std::stoi(match[1]);
  }
}

// Members are destroyed after this body, so the child is already dead when dir_ removes the
// directory it writes to.
SmtpPeer::~SmtpPeer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

std::vector<ReceivedMail> SmtpPeer::Messages() const {
  std::vector<std::filesystem::path> envelopes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "mail", ec)) {
    if (entry.path().extension() == ".json") envelopes.push_back(entry.path());
  }
  // Directory iteration has no fixed order, so arrival order rests on the file names sorting that
  // way. They compare as text: "10.json" would come before "9.json".
  std::sort(envelopes.begin(), envelopes.end());
  std::vector<ReceivedMail> mails;
  for (const auto& envelope : envelopes) {
    auto data = envelope;
    data.replace_extension(".eml");
    mails.push_back({ReadFile(data), ReadFile(envelope)});
  }
  return mails;
}

// May return more than `count` messages, or fewer once the deadline has passed, so callers have to
// check the size.
std::vector<ReceivedMail> SmtpPeer::WaitForMessages(size_t count, std::chrono::seconds deadline) const {
  auto until = std::chrono::steady_clock::now() + deadline;
  auto mails = Messages();
  while (mails.size() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mails = Messages();
  }
  return mails;
}

std::string MailHeader(const std::string& data, const std::string& name) {
  // The colon is part of the comparison, so asking for "Sub" does not match a "Subject:" line.
  std::string wanted = Lower(name) + ":";
  for (const auto& line : HeaderLines(data)) {
    if (Lower(line.substr(0, wanted.size())) != wanted) continue;
    std::string value = line.substr(wanted.size());
    // For a value of blanks only, find_first_not_of gives npos and erase clears it all, so the
    // result looks like an absent header; CountMailHeaders tells the two apart.
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return "";
}

int CountMailHeaders(const std::string& data, const std::string& name) {
  std::string wanted = Lower(name) + ":";
  int count = 0;
  for (const auto& line : HeaderLines(data)) {
    if (Lower(line.substr(0, wanted.size())) == wanted) ++count;
  }
  return count;
}

// Soft breaks, with CRLF or bare LF, vanish, and "=" with two hex digits becomes one byte: "a=3Db"
// gives "a=b". Any other "=" is copied as it stands, so "=ZZ" is unchanged. Each branch advances i
// by one less than it consumes, because the loop adds the last step.
std::string DecodeQuotedPrintable(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '=' && i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
      i += 2;
    } else if (data[i] == '=' && i + 1 < data.size() && data[i + 1] == '\n') {
      i += 1;
    } else if (data[i] == '=' && i + 2 < data.size() && std::isxdigit(static_cast<unsigned char>(data[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(data[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(data.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

}  // namespace orvell::testing
