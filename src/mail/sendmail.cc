/*
 * Delivers a mail by running a local sendmail program and feeding it the message through a pipe.
 * Deliver checks the message, picks the first usable program, spawns it with the pipe as standard
 * input and hands the write end to FeedAndWait. That function writes the input, closes the pipe
 * and collects the exit status, all under one deadline. Deliver then turns the raw status into
 * success or an error.
 */
#include "mail/sendmail.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/unique_fd.h"

// POSIX leaves this declaration to the program. The spawned program receives this process's
// environment through it.
extern char** environ;

namespace orvell::mail {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info{};
  // The regular file test matters because a directory can pass the X_OK check too, where it means
  // search permission.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // Empty PATH entries, which by convention mean the current directory, are skipped.
    if (!dir.empty() && IsExecutableFile(dir + "/" + name)) return dir + "/" + name;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

// Joins addresses without their display names.
std::string JoinBare(const std::vector<Address>& list) {
  std::string joined;
  for (const auto& address : list) {
    if (!joined.empty()) joined += ",";
    joined += address.address;
  }
  return joined;
}

// Writes `input` to `fd` and waits for `pid` until `deadline`; kills it
// when the deadline passes.
Result<int> FeedAndWait(pid_t pid, int fd, const std::string& input,
                        std::chrono::steady_clock::time_point deadline) {
  size_t written = 0;
  // Takes ownership of the descriptor, so it is closed on every way out.
  UniqueFd pipe(fd);
  // A program that exits before reading everything must not end this
  // process with SIGPIPE: the signal is held for this thread and a pending
  // one is taken back before the old mask returns.
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  bool broken = false;
  while (written < input.size()) {
    // The time left is computed anew each round, so partial writes and interrupted polls cannot
    // extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd poll_fd{pipe.get(), POLLOUT, 0};
    int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = write(pipe.get(), input.data() + written, input.size() - written);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // Only a write that failed with EPIPE raises SIGPIPE, so only then is there a signal to take
      // back below.
      broken = n < 0 && errno == EPIPE;
      break;  // the program closed its input; its exit status tells
    }
    written += static_cast<size_t>(n);
  }
  // Closing the pipe gives the program its end of input. One that reads to the end would otherwise
  // not exit before the deadline.
  pipe.reset();
  if (broken) {
    timespec zero{0, 0};
    (void)sigtimedwait(&pipe_signal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  while (true) {
    int status = 0;
    // The wait does not block, so that the deadline can be checked between tries, about every 10
    // milliseconds.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return Fail(std::string("wait for sendmail: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed program is still waited for, or it would remain as a zombie process.
      waitpid(pid, &status, 0);
      return Fail("sendmail did not finish in time");
    }
    usleep(10000);
  }
}

}  // namespace

std::vector<std::string> DefaultSendmailPrograms() { return {"/usr/sbin/sendmail", "/usr/bin/sendmail", "sendmail"}; }

// The map sorts the headers by name. Bcc is among them because, with "-t", the program reads its
// recipients from the headers.
std::string SendmailInput(const Message& message) {
  std::map<std::string, std::string> headers;
  headers["Subject"] = EncodeHeaderWord(message.subject);
  headers["From"] = CleanHeaderValue(message.from.String());
  headers["Content-Type"] = message.html.empty() ? "text/plain; charset=UTF-8" : "text/html; charset=UTF-8";
  headers["To"] = CleanHeaderValue(JoinBare(message.to));
  if (!message.cc.empty()) headers["Cc"] = CleanHeaderValue(JoinBare(message.cc));
  if (!message.bcc.empty()) headers["Bcc"] = CleanHeaderValue(JoinBare(message.bcc));
  std::string input;
  for (const auto& [name, value] : headers) input += name + ": " + value + "\r\n";
  // The empty line ends the headers; what follows is the body.
  input += "\r\n";
  input += message.html.empty() ? message.text : message.html;
  return input;
}

Result<void> Sendmail::Deliver(const Message& message) {
  if (auto checked = CheckMessage(message); !checked) return checked;
  std::string program;
  for (const auto& candidate : programs_) {
    // A candidate with a slash is used as a path, and a bare name is searched for in PATH.
    std::string found = candidate.find('/') == std::string::npos ? FindInPath(candidate) : candidate;
    if (!found.empty() && IsExecutableFile(found)) {
      program = found;
      break;
    }
  }
  if (program.empty()) return Fail("failed to locate a sendmail executable path");

  int in[2];
  // Close-on-exec keeps the program from inheriting the write end, which would hold its own input
  // open. The copy made on standard input by dup2 does not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return Fail(std::string("start sendmail: ") + std::strerror(errno));
  UniqueFd read_end(in[0]);
  UniqueFd write_end(in[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // With "-i" a line holding a single dot does not end the message.
  std::string arg_i = "-i";
  std::string arg_t = "-t";
  char* argv[] = {program.data(), arg_i.data(), arg_t.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, the program holds the only read end, so writing after it exits fails
  // with EPIPE.
  read_end.reset();
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) return Fail("start sendmail: " + std::string(std::strerror(spawned)));
  // A program that stops reading must not block the write forever.
  (void)fcntl(write_end.get(), F_SETFL, O_NONBLOCK);
  // The deadline starts here and covers both writing and waiting. release() hands the descriptor
  // over, so it is not closed twice.
  auto status = FeedAndWait(pid, write_end.release(), SendmailInput(message),
                            std::chrono::steady_clock::now() + timeout_);
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (WIFEXITED(*status)) return Fail("sendmail: exit status " + std::to_string(WEXITSTATUS(*status)));
  return Fail("sendmail: killed by signal " + std::to_string(WTERMSIG(*status)));
}

}  // namespace orvell::mail
