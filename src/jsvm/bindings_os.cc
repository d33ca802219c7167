// The natives of $os and $filepath: files, directories, the environment,
// external commands (an argument list, never a shell) and path texts. The
// root functions stay inside their directory: every step is opened without
// following symbolic links and ".." is refused.

#include <boost/json/object.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef __APPLE__
#include <crt_externs.h>
#endif

#include "base/fd_io.h"
#include "jsvm/bindings_utils.h"
#include "jsvm/command_run.h"
#include "jsvm/native_args.h"
#include "jsvm/path_text.h"
#include "jsvm/script_vm.h"
#include "types/date_time.h"
#include "workspace/remove_tree.h"
#include "workspace/safe_open.h"

// Registers closures on the VM's engine that take a call's JSON argument array and answer with a
// JSON value or an exception, mostly built by OsError or the VM's Throw. The plain os functions
// resolve paths as the process sees them. The root functions open the root afresh on each call,
// usually through OpenRootEntry, and then act on a single name relative to an open directory
// descriptor. ListDirectory and Info serve both families, so listings and stats have the same
// shape. Many closures hold a raw pointer to the VM, which must stay alive as long as they can be
// called.
extern char** environ;

namespace orvell::jsvm {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using args::Text;
using args::Thrown;
using Native = ScriptResult<json::value>;

// Largest file readFile and a root's reads hand to a script at once, and
// largest output a command may give.
constexpr size_t kMaxReadBytes = 64 << 20;
constexpr size_t kMaxCommandOutput = 16 << 20;

std::string ModeName(mode_t mode) {
  if (S_ISDIR(mode)) return "dir";
  if (S_ISLNK(mode)) return "symlink";
  if (S_ISREG(mode)) return "file";
  return "other";
}

// The mode keeps the permission, setuid, setgid and sticky bits and drops the type bits, which are
// told by "type": a regular file of 0100644 gives 0644, seen by the script as 420. The two
// branches differ only in the platform's name for the nanosecond time field.
json::object Info(const std::string& name, const struct stat& status) {
  return json::object{
      {"name", name},
      {"size", static_cast<int64_t>(status.st_size)},
      {"mode", static_cast<int64_t>(status.st_mode & 07777)},
      {"type", ModeName(status.st_mode)},
      {"isDir", S_ISDIR(status.st_mode)},
#ifdef __APPLE__
      {"modTime", DateTime::FromUnix(status.st_mtimespec.tv_sec, status.st_mtimespec.tv_nsec).String()},
#else
      {"modTime", DateTime::FromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec).String()},
#endif
  };
}

// The code is a parameter rather than read from errno here, so callers can pass a saved error or a
// fixed one such as EISDIR.
ScriptException OsError(ScriptVm* self, std::string_view op, const std::string& path, int code) {
  return self->Throw(Error::FromErrno(code).Wrap(std::string(op) + " " + path));
}

std::vector<std::string> ProgramArgs() {
  std::vector<std::string> out;
#ifdef __APPLE__
  int argc = *_NSGetArgc();
  char** argv = *_NSGetArgv();
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
#else
  // The kernel ends each argument with a NUL byte, so reading up to NUL splits them and keeps
  // empty ones: "prog", NUL, NUL, "x", NUL gives "prog", "" and "x". If the file cannot be opened
  // the list is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
#endif
  return out;
}

// Entries of an open directory, by name, without "." and "..".
Result<json::array> ListDirectory(int dir_fd) {
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller keeps its own. Both share one read position, so listing the same descriptor a second
  // time would continue where the first ended.
  int copy = dup(dir_fd);
  if (copy < 0) return FailErrno(errno);
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return FailErrno(errno);
  }
  std::vector<std::pair<std::string, json::object>> entries;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    // An entry can vanish between readdir and this call; it is then left out instead of failing
    // the whole listing. Links are described themselves, not their targets.
    if (fstatat(dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.emplace_back(name, Info(name, status));
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting by name makes the result repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::array out;
  for (auto& [name, info] : entries) out.push_back(std::move(info));
  return out;
}

Result<json::array> ListPath(const std::string& path) {
  // O_DIRECTORY makes the open fail with ENOTDIR for anything but a directory. A link to a
  // directory is followed here, unlike in the root functions.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  auto listed = ListDirectory(fd);
  close(fd);
  return listed;
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  // Asks for one byte beyond the limit, so that a file of exactly 67108864 bytes passes while a
  // larger one is refused rather than silently cut. The descriptor stays the caller's to close.
  auto bytes = ReadUpTo(fd, kMaxReadBytes + 1);
  if (!bytes) return Fail(bytes.error().Wrap("read " + path));
  if (bytes->size() > kMaxReadBytes) {
    return Fail("read " + path + ": the file is larger than " + std::to_string(kMaxReadBytes) + " bytes");
  }
  return bytes;
}

// The directory of `rel` below the root `root` and the entry's name; the
// root itself when `rel` is "." or "".
struct RootEntry {
  // Owns the descriptor: of the parent directory when name is set, of the root itself when name is
  // empty.
  UniqueFd dir;
  std::string name;  // empty for the root itself
};

// For the root "/srv/data" and "a/b.txt" this gives the open directory /srv/data/a and the name
// "b.txt". The last element is not opened here, so each caller must avoid following a link there,
// and must handle an empty name before using it in an *at call.
Result<RootEntry> OpenRootEntry(const std::string& root, const std::string& rel) {
  if (rel.empty() || rel == ".") {
    auto dir = workspace::OpenWorkspaceRoot(root);
    if (!dir) return Fail(dir.error());
    return RootEntry{std::move(*dir), ""};
  }
  auto parent = workspace::OpenWorkspaceParent(root, rel);
  if (!parent) return Fail(parent.error().Wrap("openat " + rel));
  return RootEntry{std::move(parent->dir), std::move(parent->name)};
}

}  // namespace

void InstallOsBindings(Runtime&, ScriptVm& vm) {
  ScriptVm* self = &vm;
  auto& engine = vm.engine();

  engine.SetNative("os.args", [](const json::array&) -> Native {
    json::array out;
    for (auto& arg : ProgramArgs()) out.emplace_back(arg);
    return out;
  });
  engine.SetNative("os.getenv", [](const json::array& a) -> Native {
    const char* value = std::getenv(Text(a, 0).c_str());
    // A variable that is unset and one that is set to nothing both give an empty text.
    return json::value(value ? value : "");
  });
  engine.SetNative("os.environ", [](const json::array&) -> Native {
    json::object out;
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      // Splits at the first equals sign only, since values may contain more: "A=b=c" gives A the
      // value "b=c".
      auto eq = text.find('=');
      if (eq != std::string_view::npos) out[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return out;
  });
  engine.SetNative("os.exit", [](const json::array& a) -> Native {
    // _Exit runs no exit handlers or static destructors and need not flush stdio buffers, so
    // pending output is flushed first. The call does not return to the script.
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(args::Integer(a, 0, 0)));
  });
  engine.SetNative("os.tempDir", [](const json::array&) -> Native {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return json::value(dir && *dir ? dir : "/tmp");
  });
  engine.SetNative("os.getwd", [self](const json::array&) -> Native {
    std::error_code ec;
    // The error_code form reports a failure, such as a deleted working directory, as a value, so
    // it can be turned into a script exception.
    auto cwd = fs::current_path(ec);
    if (ec) return std::unexpected(self->Throw(Error::FromErrno(ec.value()).Wrap("getwd")));
    return json::value(cwd.string());
  });
  engine.SetNative("os.readFile", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OsError(self, "open", path, errno));
    auto bytes = ReadAll(fd, path);
    // Closed before the result is looked at, so the descriptor is released on success and failure
    // alike.
    close(fd);
    if (!bytes) return std::unexpected(self->Throw(bytes.error()));
    return args::BytesValue(*bytes);
  });
  engine.SetNative("os.writeFile", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    std::string data;
    // The data is converted before the file is opened, because opening truncates it: a wrong
    // argument must leave the existing content alone.
    if (!args::BytesOf(args::At(a, 1), data)) return std::unexpected(Thrown("writeFile: the data must be text or bytes"));
    // The mode matters only when the file is created, and the process umask is taken off it: 0666
    // under a umask of 022 gives 0644. An existing file keeps its mode.
    auto mode = static_cast<mode_t>(args::Integer(a, 2, 0644) & 07777);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(OsError(self, "open", path, errno));
    auto written = WriteAll(fd, data);
    close(fd);
    if (!written) return std::unexpected(self->Throw(written.error().Wrap("write " + path)));
    return nullptr;
  });
  // Builds both natives from one body; follow chooses between describing a link's target and the
  // link itself. The reported name is the last element of the given path in either case.
  auto stat_native = [self](bool follow) {
    return [self, follow](const json::array& a) -> Native {
      std::string path = Text(a, 0);
      struct stat status;
      int done = follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
      if (done != 0) return std::unexpected(OsError(self, follow ? "stat" : "lstat", path, errno));
      return Info(path_text::Base(path), status);
    };
  };
  engine.SetNative("os.stat", stat_native(true));
  engine.SetNative("os.lstat", stat_native(false));
  engine.SetNative("os.readDir", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    auto listed = ListPath(path);
    if (!listed) return std::unexpected(self->Throw(listed.error().Wrap("open " + path)));
    return *listed;
  });
  engine.SetNative("os.truncate", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    // A size beyond the current end extends the file with zero bytes; a missing size empties it.
    if (truncate(path.c_str(), static_cast<off_t>(args::Integer(a, 1, 0))) != 0) {
      return std::unexpected(OsError(self, "truncate", path, errno));
    }
    return nullptr;
  });
  engine.SetNative("os.mkdir", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    if (mkdir(path.c_str(), static_cast<mode_t>(args::Integer(a, 1, 0755) & 07777)) != 0) {
      return std::unexpected(OsError(self, "mkdir", path, errno));
    }
    return nullptr;
  });
  engine.SetNative("os.mkdirAll", [self](const json::array& a) -> Native {
    std::string path = path_text::Clean(Text(a, 0));
    auto mode = static_cast<mode_t>(args::Integer(a, 1, 0755) & 07777);
    std::string built;
    // Creates each prefix that ends before a slash, then the whole path at i == size. "/a/b" gives
    // an empty prefix, which is skipped, then "/a" and "/a/b".
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      built = path.substr(0, i);
      if (built.empty()) continue;
      // An existing prefix is fine, which makes repeated calls succeed.
      if (mkdir(built.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(OsError(self, "mkdir", built, errno));
    }
    struct stat status;
    // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
    // directory. The stat follows links, so a link to a directory is accepted.
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return std::unexpected(OsError(self, "mkdir", path, ENOTDIR));
    }
    return nullptr;
  });
  engine.SetNative("os.rename", [self](const json::array& a) -> Native {
    // An existing target file is replaced in one step. The system call does not move between file
    // systems; that fails with EXDEV.
    if (rename(Text(a, 0).c_str(), Text(a, 1).c_str()) != 0) {
      return std::unexpected(OsError(self, "rename", Text(a, 0) + " " + Text(a, 1), errno));
    }
    return nullptr;
  });
  engine.SetNative("os.remove", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    if (unlink(path.c_str()) != 0) {
      int unlink_error = errno;
      if (rmdir(path.c_str()) != 0) {
        // When rmdir says ENOTDIR the path was no directory, so the error of the earlier unlink is
        // the real cause. Otherwise rmdir's own error is reported, such as ENOTEMPTY for a
        // directory with entries.
        return std::unexpected(OsError(self, "remove", path, errno == ENOTDIR ? unlink_error : errno));
      }
    }
    return nullptr;
  });
  engine.SetNative("os.removeAll", [self](const json::array& a) -> Native {
    std::string path = Text(a, 0);
    std::error_code ec;
    // A path that does not exist is not an error.
    fs::remove_all(path, ec);  // symbolic links are removed, never followed
    if (ec) return std::unexpected(OsError(self, "removeAll", path, ec.value()));
    return nullptr;
  });
  engine.SetNative("os.run", [self](const json::array& a) -> Native {
    const json::value& given = args::At(a, 0);
    if (!given.is_object()) return std::unexpected(Thrown("exec: missing command"));
    const json::object& o = given.as_object();
    CommandSpec spec;
    auto text = [&o](const char* key) {
      const auto* v = o.if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    spec.program = text("path");
    spec.dir = text("dir");
    spec.stdin_data = text("stdin");
    if (const auto* list = o.if_contains("args"); list && list->is_array()) {
      // An argument that is not a text becomes an empty one instead of being dropped, so the
      // positions of the following arguments do not shift.
      for (const auto& arg : list->as_array()) spec.args.push_back(arg.is_string() ? std::string(arg.as_string()) : "");
    }
    if (const auto* env = o.if_contains("env"); env && env->is_array()) {
      // Makes the optional present even for an empty list, so an environment given as empty
      // differs from none given. Entries that are not texts are dropped.
      spec.env.emplace();
      for (const auto& entry : env->as_array()) {
        if (entry.is_string()) spec.env->emplace_back(entry.as_string());
      }
    }
    const auto* combined = o.if_contains("combined");
    spec.combined = combined && combined->is_bool() && combined->as_bool();
    auto outcome = RunCommand(spec, kMaxCommandOutput);
    if (!outcome) return std::unexpected(self->Throw(outcome.error()));
    // The exit code is handed back without being tested here, so scripts must look at it
    // themselves.
    return json::object{{"stdout", args::BytesValue(outcome->out)},
                        {"stderr", args::BytesValue(outcome->err)},
                        {"code", outcome->exit_code}};
  });

  // Confined to a root directory.
  engine.SetNative("root.check", [self](const json::array& a) -> Native {
    // Opened only to see whether it can be; the result is dropped at the end of the call and later
    // root calls open the root again.
    auto dir = workspace::OpenWorkspaceRoot(Text(a, 0));
    if (!dir) return std::unexpected(self->Throw(dir.error()));
    return nullptr;
  });
  engine.SetNative("root.stat", [self](const json::array& a) -> Native {
    auto entry = OpenRootEntry(Text(a, 0), Text(a, 1));
    if (!entry) return std::unexpected(self->Throw(entry.error()));
    struct stat status;
    // The root has no name relative to its own descriptor, so it is read through the descriptor. A
    // link below the root is described as a link.
    int done = entry->name.empty() ? fstat(entry->dir.get(), &status)
                                   : fstatat(entry->dir.get(), entry->name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    if (done != 0) return std::unexpected(OsError(self, "statat", Text(a, 1), errno));
    return Info(entry->name.empty() ? path_text::Base(Text(a, 0)) : entry->name, status);
  });
  engine.SetNative("root.read", [self](const json::array& a) -> Native {
    std::string rel = Text(a, 1);
    auto file = workspace::OpenWorkspaceRegularFile(Text(a, 0), rel);
    if (!file) return std::unexpected(self->Throw(file.error().Wrap("openat " + rel)));
    int64_t offset = std::max<int64_t>(0, args::Integer(a, 2, 0));
    int64_t count = args::Integer(a, 3, -1);
    // A missing, negative or too large count becomes the limit plus one, 67108865. The loop can
    // then read one byte too many, which the check after it turns into an exception; a shorter
    // file is returned whole.
    if (count < 0 || static_cast<size_t>(count) > kMaxReadBytes) count = static_cast<int64_t>(kMaxReadBytes) + 1;
    std::string bytes;
    char buffer[65536];
    while (static_cast<int64_t>(bytes.size()) < count) {
      size_t want = std::min<size_t>(sizeof(buffer), static_cast<size_t>(count) - bytes.size());
      // pread takes an explicit position, so each round continues at the offset plus what was
      // gathered. Short reads are made up by the next round, and an offset past the end gives
      // empty bytes.
      ssize_t n = pread(file->fd.get(), buffer, want, static_cast<off_t>(offset + bytes.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(OsError(self, "read", rel, errno));
      if (n == 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    if (bytes.size() > kMaxReadBytes) {
      return std::unexpected(Thrown("read " + rel + ": more than " + std::to_string(kMaxReadBytes) + " bytes at once"));
    }
    return args::BytesValue(bytes);
  });
  engine.SetNative("root.write", [self](const json::array& a) -> Native {
    std::string rel = Text(a, 1);
    std::string data;
    // Converted before anything is opened, so bad data neither creates nor truncates a file.
    if (!args::BytesOf(args::At(a, 2), data)) return std::unexpected(Thrown("write: the data must be text or bytes"));
    bool append = args::At(a, 3).is_bool() && args::At(a, 3).as_bool();
    auto entry = OpenRootEntry(Text(a, 0), rel);
    if (!entry) return std::unexpected(self->Throw(entry.error()));
    // An empty name means the root directory itself, which cannot be written as a file.
    if (entry->name.empty()) return std::unexpected(OsError(self, "openat", rel, EISDIR));
    // O_NOFOLLOW covers the last element, which OpenRootEntry leaves unopened: if it is a link the
    // open fails instead of writing to a target outside the root.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    auto mode = static_cast<mode_t>(args::Integer(a, 4, 0644) & 07777);
    int fd = openat(entry->dir.get(), entry->name.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(OsError(self, "openat", rel, errno));
    auto written = WriteAll(fd, data);
    close(fd);
    if (!written) return std::unexpected(self->Throw(written.error().Wrap("write " + rel)));
    return nullptr;
  });
  engine.SetNative("root.mkdir", [self](const json::array& a) -> Native {
    std::string rel = Text(a, 1);
    auto entry = OpenRootEntry(Text(a, 0), rel);
    if (!entry) return std::unexpected(self->Throw(entry.error()));
    // The root is already open at this point, so creating it is reported as an existing directory.
    if (entry->name.empty()) return std::unexpected(OsError(self, "mkdirat", rel, EEXIST));
    if (mkdirat(entry->dir.get(), entry->name.c_str(), static_cast<mode_t>(args::Integer(a, 2, 0755) & 07777)) != 0) {
      return std::unexpected(OsError(self, "mkdirat", rel, errno));
    }
    return nullptr;
  });
  engine.SetNative("root.remove", [self](const json::array& a) -> Native {
    std::string rel = Text(a, 1);
    auto entry = OpenRootEntry(Text(a, 0), rel);
    if (!entry) return std::unexpected(self->Throw(entry.error()));
    // The root itself is not removable through these functions; only entries below it are.
    if (entry->name.empty()) return std::unexpected(OsError(self, "unlinkat", rel, EBUSY));
    if (unlinkat(entry->dir.get(), entry->name.c_str(), 0) != 0) {
      // Saved because the second unlinkat overwrites errno. As in os.remove, the first error is
      // reported when the entry turns out not to be a directory.
      int first = errno;
      if (unlinkat(entry->dir.get(), entry->name.c_str(), AT_REMOVEDIR) != 0) {
        return std::unexpected(OsError(self, "unlinkat", rel, errno == ENOTDIR ? first : errno));
      }
    }
    return nullptr;
  });
  engine.SetNative("root.removeAll", [self](const json::array& a) -> Native {
    std::string rel = Text(a, 1);
    auto entry = OpenRootEntry(Text(a, 0), rel);
    if (!entry) return std::unexpected(self->Throw(entry.error()));
    if (entry->name.empty()) return std::unexpected(OsError(self, "unlinkat", rel, EBUSY));
    // Works from the open parent directory and one name, so the path leading there is not looked
    // up again.
    if (auto removed = workspace::RemoveWorkspaceTreeAt(entry->dir.get(), entry->name); !removed) {
      return std::unexpected(self->Throw(removed.error()));
    }
    return nullptr;
  });
  engine.SetNative("root.readDir", [self](const json::array& a) -> Native {
    std::string rel = Text(a, 1);
    auto entry = OpenRootEntry(Text(a, 0), rel);
    if (!entry) return std::unexpected(self->Throw(entry.error()));
    // Moves only the descriptor; the name in entry is still used below. For the root it is already
    // the directory to list.
    UniqueFd dir = std::move(entry->dir);
    if (!entry->name.empty()) {
      auto opened = workspace::OpenDirectoryAt(dir.get(), entry->name.c_str());
      if (!opened) return std::unexpected(self->Throw(opened.error().Wrap("openat " + rel)));
      // The assignment replaces the parent's descriptor, which was needed until the entry had been
      // opened relative to it.
      dir = std::move(*opened);
    }
    auto listed = ListDirectory(dir.get());
    if (!listed) return std::unexpected(self->Throw(listed.error().Wrap("readdir " + rel)));
    return *listed;
  });

  // Path texts.
  engine.SetNative("filepath.clean", [](const json::array& a) -> Native { return json::value(path_text::Clean(Text(a, 0))); });
  engine.SetNative("filepath.join", [](const json::array& a) -> Native {
    std::vector<std::string> elements;
    // Takes as many elements as the script passes.
    for (size_t i = 0; i < a.size(); ++i) elements.push_back(Text(a, i));
    return json::value(path_text::Join(elements));
  });
  engine.SetNative("filepath.base", [](const json::array& a) -> Native { return json::value(path_text::Base(Text(a, 0))); });
  engine.SetNative("filepath.dir", [](const json::array& a) -> Native { return json::value(path_text::Dir(Text(a, 0))); });
  engine.SetNative("filepath.ext", [](const json::array& a) -> Native { return json::value(path_text::Ext(Text(a, 0))); });
  engine.SetNative("filepath.split", [](const json::array& a) -> Native {
    auto [dir, file] = path_text::Split(Text(a, 0));
    return json::array{json::value(dir), json::value(file)};
  });
  engine.SetNative("filepath.splitList", [](const json::array& a) -> Native {
    json::array out;
    for (auto& item : path_text::SplitList(Text(a, 0))) out.emplace_back(item);
    return out;
  });
  engine.SetNative("filepath.rel", [self](const json::array& a) -> Native {
    auto rel = path_text::Rel(Text(a, 0), Text(a, 1));
    if (!rel) return std::unexpected(self->Throw(rel.error()));
    return json::value(*rel);
  });
  engine.SetNative("filepath.match", [self](const json::array& a) -> Native {
    auto matched = path_text::Match(Text(a, 0), Text(a, 1));
    // A pattern that Match rejects throws, while one that just does not fit gives false.
    if (!matched) return std::unexpected(self->Throw(matched.error()));
    return json::value(*matched);
  });
  engine.SetNative("filepath.glob", [self](const json::array& a) -> Native {
    std::string pattern = Text(a, 0);
    // Called only for its check of the pattern, and the match result is ignored: the glob call
    // below has no error of its own for a malformed pattern.
    if (auto checked = path_text::Match(pattern, ""); !checked) return std::unexpected(self->Throw(checked.error()));
    glob_t found{};
    json::array out;
    // No match is a nonzero result as well, so it gives an empty list, as do glob's other
    // failures. Matches come sorted because no flag turns sorting off.
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
    }
    // Runs on failure too, since glob may have allocated by then; the zeroed struct gives it a
    // defined state to start from. The paths were copied into the list before this.
    globfree(&found);
    return out;
  });
}

}  // namespace orvell::jsvm
