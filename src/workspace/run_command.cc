/*
 * Turns the current process into a command running inside a workspace directory. RunCommand opens
 * the directory through the no-follow helpers, makes it current, and only then resolves the
 * command with LookPath, so relative names are looked up from the new directory. The result goes
 * to execve with the remaining arguments and the inherited environment.
 */
#include "workspace/run_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/text_quote.h"
#include "workspace/safe_open.h"

extern char** environ;

namespace orvell::workspace {
namespace {

constexpr const char* kUsage = "usage: orvell-backend workspace-run <workspace> <directory> <command> [args...]";

// 0 when `path` is an executable regular file, else the errno describing why not.
int CheckExecutable(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return errno;
  if (S_ISDIR(status.st_mode) || (status.st_mode & 0111) == 0) return EACCES;
  return 0;
}

Error LookupError(const std::string& command, const std::string& cause) {
  return Error("exec: " + Quote(command) + ": " + cause);
}

}  // namespace

Result<std::string> LookPath(const std::string& command, const char* path_variable) {
  if (command.find('/') != std::string::npos) {
    int code = CheckExecutable(command);
    if (code == 0) return command;
    if (code == EACCES) return Fail(LookupError(command, "permission denied"));
    return Fail(LookupError(command, Error::FromErrno(code).Wrap("stat " + command).message()));
  }
  std::string_view entries = path_variable ? path_variable : "";
  std::size_t start = 0;
  // An empty entry means the current directory. "/bin:" is tried as "/bin" and then ".", because
  // the loop runs once more after the last colon.
  while (true) {
    std::size_t colon = entries.find(':', start);
    std::string dir(entries.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command;
    // The first match ends the search even when it is refused: with PATH "bin:/usr/bin", an
    // executable bin/tool fails the lookup instead of falling through to /usr/bin/tool.
    if (CheckExecutable(candidate) == 0) {
      if (candidate.front() != '/')
        return Fail(LookupError(command, "cannot run executable found relative to current directory"));
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return Fail(LookupError(command, "executable file not found in $PATH"));
}

Result<void> RunCommand(const std::vector<std::string>& args) {
  if (args.size() < 3) return Fail(kUsage);
  auto dir = OpenWorkspaceDirectory(args[0], args[1]);
  if (!dir) return Fail(dir.error());
  // Going through the descriptor enters the very directory that was opened, even if its path has
  // been renamed or replaced since.
  if (::fchdir(dir->get()) != 0) return FailErrno(errno);

  const std::string& command = args[2];
  auto program = LookPath(command, std::getenv("PATH"));
  if (!program) return Fail(program.error());

  std::vector<char*> argv;
  // The two leading arguments are dropped and a null terminator is added, hence one slot less than
  // args.
  argv.reserve(args.size() - 1);
  for (std::size_t i = 2; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  // The directory descriptor is close-on-exec and vanishes in the new program.
  ::execve(program->c_str(), argv.data(), environ);
  return FailErrno(errno);
}

}  // namespace orvell::workspace
