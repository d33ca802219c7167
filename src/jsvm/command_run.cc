#include "jsvm/command_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.h"
#include "workspace/run_command.h"

extern char** environ;

namespace orvell::jsvm {
namespace {

Result<std::pair<UniqueFd, UniqueFd>> Pipe() {
  int fds[2];
#ifdef __linux__
  if (pipe2(fds, O_CLOEXEC) != 0) return FailErrno(errno);
#else
  if (pipe(fds) != 0) return FailErrno(errno);
  for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<CommandOutcome> RunCommand(const CommandSpec& spec, size_t max_output) {
  if (spec.program.empty()) return Fail("exec: no command");
  auto path = workspace::LookPath(spec.program, std::getenv("PATH"));
  if (!path) return Fail(path.error().Wrap("exec: " + spec.program));
  auto in = Pipe();
  auto out = Pipe();
  auto err = Pipe();
  if (!in || !out || !err) return Fail("exec: cannot create pipes");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->first.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->second.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, spec.combined ? out->second.get() : err->second.get(), 2);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());
  std::vector<std::string> argv{spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  auto argv_pointers = Pointers(argv);
  std::vector<char*> env_pointers;
  if (spec.env) env_pointers = Pointers(*spec.env);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path->c_str(), &actions, nullptr, argv_pointers.data(),
                            spec.env ? env_pointers.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Fail(Error::FromErrno(spawned).Wrap("exec: " + spec.program));
  in->first.reset();
  out->second.reset();
  err->second.reset();

  // A command that exits before reading all of its input must not end this
  // process with SIGPIPE: the signal is held for this thread (the child has
  // already started with the old mask) and a pending one is taken back
  // before the old mask returns.
  sigset_t pipe_signal;
  sigset_t old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  bool broken_pipe = false;

  CommandOutcome outcome;
  bool too_much = false;
  size_t written = 0;
  UniqueFd stdin_fd = std::move(in->second);
  if (spec.stdin_data.empty()) stdin_fd.reset();
  if (stdin_fd.valid()) fcntl(stdin_fd.get(), F_SETFL, O_NONBLOCK);
  UniqueFd readers[2] = {std::move(out->first), std::move(err->first)};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  while (!too_much && (readers[0].valid() || readers[1].valid() || stdin_fd.valid())) {
    pollfd polls[3];
    int count = 0;
    int which[3];
    for (int i = 0; i < 2; ++i) {
      if (readers[i].valid()) {
        polls[count] = {readers[i].get(), POLLIN, 0};
        which[count++] = i;
      }
    }
    if (stdin_fd.valid()) {
      polls[count] = {stdin_fd.get(), POLLOUT, 0};
      which[count++] = 2;
    }
    if (poll(polls, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < count; ++k) {
      if (!polls[k].revents) continue;
      if (which[k] == 2) {
        ssize_t n = write(stdin_fd.get(), spec.stdin_data.data() + written, spec.stdin_data.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno == EPIPE) broken_pipe = true;
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == spec.stdin_data.size()) stdin_fd.reset();
        continue;
      }
      char buffer[65536];
      ssize_t n = read(polls[k].fd, buffer, sizeof(buffer));
      if (n > 0) {
        if (outcome.out.size() + outcome.err.size() + static_cast<size_t>(n) > max_output) {
          too_much = true;
          break;
        }
        sinks[which[k]]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        readers[which[k]].reset();
      }
    }
  }
  stdin_fd.reset();
  if (broken_pipe) {
    timespec zero{0, 0};
    (void)sigtimedwait(&pipe_signal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (too_much) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (too_much) return Fail("exec: " + spec.program + ": the output exceeds " + std::to_string(max_output) + " bytes");
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.exit_code = -WTERMSIG(status);
  }
  return outcome;
}

}  // namespace orvell::jsvm
