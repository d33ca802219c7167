/*
 * Finds the folder of the running executable, loads the framework's shared library from there or
 * from the neighbouring lib folder, and passes the command line to an entry point looked up by
 * name. If neither the library nor the entry point can be found, the reason goes to standard error
 * and the status is 1; otherwise the status is the entry point's own.
 */
#include "framework_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/log_line.h"

namespace orvell {
namespace {

#ifdef __APPLE__
constexpr const char* kLibraryName = "liborvell-kelpline.dylib";
#else
constexpr const char* kLibraryName = "liborvell-kelpline.so";
#endif

// The folder of the running executable, symbolic links resolved.
std::string ExecutableDir() {
  char path[PATH_MAX];
#ifdef __APPLE__
  uint32_t size = sizeof path;
  if (_NSGetExecutablePath(path, &size) != 0) return ".";
  char resolved[PATH_MAX];
  std::string full = realpath(path, resolved) ? resolved : path;
#else
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string full(path, static_cast<std::size_t>(n));
#endif
  auto slash = full.rfind('/');
  return slash == std::string::npos ? "." : full.substr(0, slash);
}

}  // namespace

int RunFramework(int argc, char** argv) {
  const std::string dir = ExecutableDir();
  // Beside the executable in a build tree; in ../lib when installed.
  void* library = nullptr;
  std::string error;
  for (const std::string& candidate : {dir + "/" + kLibraryName, dir + "/../lib/" + kLibraryName}) {
    library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) break;
    // Only the first failure is kept, so the message logged is about the copy beside the
    // executable.
    if (error.empty()) error = dlerror();
  }
  if (!library) {
    WriteLogLine(stderr, "load framework: " + error);
    return 1;
  }
  using Main = int (*)(int, char**);
  auto main_fn = reinterpret_cast<Main>(dlsym(library, "orvell_kelpline_main"));
  if (!main_fn) {
    WriteLogLine(stderr, "load framework: missing entry point");
    return 1;
  }
  return main_fn(argc, argv);
}

}  // namespace orvell
