#include "base/process_image.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__APPLE__)
#include <crt_externs.h>
#include <mach-o/dyld.h>
#else
extern char** environ;
#endif

namespace orvell {
namespace {

// The current environment; shared libraries on macOS reach it through the
// C runtime rather than the `environ` symbol.
char** CurrentEnvironment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

}  // namespace

Result<std::string> ExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return Fail("cannot find executable path");
  raw.resize(raw.find('\0') == std::string::npos ? raw.size() : raw.find('\0'));
  char resolved[PATH_MAX];
  if (realpath(raw.c_str(), resolved) == nullptr) return FailErrno(errno);
  return std::string(resolved);
#else
  std::string path(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return Fail("cannot find executable path");
  path.resize(static_cast<std::size_t>(length));
  return path;
#endif
}

Error ReplaceProcessImage(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> owned = args.empty() ? std::vector<std::string>{path} : args;
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Buffered output would be lost with the old image.
  std::fflush(nullptr);
  // The new image starts with no signal blocked, whichever thread calls.
  sigset_t none;
  sigset_t previous;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &previous);
  execve(path.c_str(), argv.data(), CurrentEnvironment());
  int code = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return Error::FromErrno(code);
}

}  // namespace orvell
