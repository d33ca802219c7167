/*
 * Connects script files to the application. Register fills in the missing settings, then registers
 * the migrations and after them the hooks. The hook files run once in a loader interpreter, which
 * collects their routes and middlewares in a shared Registrations; the serve hook later binds
 * these to the router. Each request then runs its program through the shared Runtime with a
 * RunContext of its own. When watching is on, a changed file restarts the application, and a gate
 * in the terminate chain keeps a second thread from shutting it down at the same time.
 */
#include "jsvm/plugin.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "apis/auth_middlewares.h"
#include "apis/serve_event.h"
#include "core/app.h"
#include "jsvm/bindings_apis.h"
#include "jsvm/hooks_watcher.h"
#include "jsvm/loader.h"
#include "jsvm/migrations.h"
#include "jsvm/script_files.h"
#include "jsvm/types_file.h"

namespace orvell::jsvm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* kDefaultHooksPattern = R"(^.*(\.kl\.js|\.kl\.ts)$)";
constexpr const char* kDefaultMigrationsPattern = R"(^.*(\.js|\.ts)$)";
constexpr auto kRestartDelay = std::chrono::milliseconds(50);

// Escape codes go only to a terminal, so redirected output stays plain. NO_COLOR counts as soon as
// it is set, even to an empty value.
bool UseColor() { return isatty(fileno(stdout)) != 0 && std::getenv("NO_COLOR") == nullptr; }

void PrintColored(const char* color, const std::string& text) {
  std::string line = UseColor() ? std::string(color) + text + "\x1b[0m\n" : text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed at once because text still in the buffer would be lost when a restart replaces the
  // process.
  std::fflush(stdout);
}
void PrintYellow(const std::string& text) { PrintColored("\x1b[33m", text); }
void PrintRed(const std::string& text) { PrintColored("\x1b[31m", text); }

// The line that points editors at the declarations of the script
// interface, relative to the hooks directory when it can be.
std::string TypesReference(const std::string& hooks_dir, const std::string& types_dir) {
  std::error_code ec;
  fs::path types = fs::absolute(fs::path(types_dir) / "types.d.ts", ec).lexically_normal();
  // Empty when no relative form exists, and then the absolute path is used. With hooks in
  // /srv/kl_hooks and types in /srv/kl_data this gives "../kl_data/types.d.ts".
  fs::path relative = types.lexically_relative(fs::absolute(hooks_dir, ec).lexically_normal());
  std::string path = relative.empty() ? types.string() : relative.string();
  return "/// <reference path=\"" + path + "\" />\n\n";
}

// Writes `reference` into the empty hook file `path` when it is still empty.
Result<void> WriteReference(const fs::path& path, const std::string& reference) {
  // Without O_CREAT a file deleted since it was listed is not made again, and O_NOFOLLOW refuses a
  // symbolic link as the last path element.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FailErrno(errno);
  struct stat info {};
  Result<void> result;
  // The size is taken again from the open file, because an editor may have filled it since it was
  // read; then nothing is written and the call still succeeds.
  if (fstat(fd, &info) != 0) {
    result = FailErrno(errno);
  } else if (info.st_size == 0 && write(fd, reference.data(), reference.size()) != static_cast<ssize_t>(reference.size())) {
    result = FailErrno(errno);
  }
  // Reached on every outcome after the open, which is why the result is kept in a variable.
  close(fd);
  return result;
}

// The name every script and handler program carries in stack traces.
std::string ScriptName() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) {
    PrintYellow("Failed to retrieve the current working directory: " + ec.message());
    return "kl.js";
  }
  return (cwd / "kl.js").string();
}

std::optional<router::Handler<RequestEvent>> NativeMiddleware(const MiddlewareSpec& spec) {
  if (spec.native == "requireAuth") return RequireAuth(spec.args);
  if (spec.native == "requireSuperuserAuth") return RequireSuperuserAuth();
  if (spec.native == "requireGuestOnly") return RequireGuestOnly();
  if (spec.native == "requireSuperuserOrOwnerAuth") {
    return spec.args.empty() ? RequireSuperuserOrOwnerAuth() : RequireSuperuserOrOwnerAuth(spec.args[0]);
  }
  // Names not handled above are looked up among the other API middlewares; with no match the
  // result is empty and the caller binds nothing.
  if (auto other = ApisMiddleware(spec.native, spec.args)) return other;
  return std::nullopt;
}

// Runs a route handler or middleware program for the request `e`.
router::HandlerResult RunForRequest(Runtime& runtime, const Program& program, RequestEvent& e) {
  // The context lives on this stack frame and points into `e`, so nothing may keep it after Run
  // returns.
  RunContext run;
  run.app = e.app;
  run.request = &e;
  // Lets the script continue the request chain. A router failure is turned into an Error to pass
  // through the interpreter, and the last step of this function turns the run's failure back into
  // an API error.
  run.next = [&e]() -> Result<void> {
    auto done = e.Next();
    if (!done) return Fail(router::AsError(done.error()));
    return {};
  };
  json::object event{{"request", true}, {"method", e.request().method}};
  if (e.auth) {
    // AddRecord gets a raw pointer, so `owned` keeps the record alive for the whole run even if
    // e.auth is replaced meanwhile.
    run.owned.push_back(e.auth);
    event["auth"] = run.AddRecord(e.auth.get());
  }
  auto done = runtime.Run(program, run, event);
  if (!done) return std::unexpected(router::ToApiError(done.error()));
  return {};
}

std::optional<router::Handler<RequestEvent>> ToHandler(const std::shared_ptr<Runtime>& runtime,
                                                       const MiddlewareSpec& spec) {
  // A native middleware returns here, so the id and priority of the spec apply only to script
  // programs.
  if (!spec.native.empty()) return NativeMiddleware(spec);
  auto program = spec.program;
  return router::Handler<RequestEvent>{
      [runtime, program](RequestEvent& e) { return RunForRequest(*runtime, *program, e); }, spec.id, spec.priority};
}

// A restart on the watcher's thread replaces the process at the end of the
// terminate chain. Meanwhile the server it shut down lets the main thread
// run its own termination towards the process exit; that thread waits here
// until the new image replaces the process (or the restart failed).
struct RestartGate {
  std::mutex mu;
  std::condition_variable cv;
  bool restarting = false;
  // Set together with `restarting` under `mu`. It lets the restarting thread through the gate,
  // since that thread runs the terminate chain itself and would otherwise wait for its own end.
  std::thread::id restarter;
};

void StartWatcher(App& app, const std::string& dir) {
  // Shared by the watcher's callback and the terminate handler, both of which outlive this
  // function.
  auto gate = std::make_shared<RestartGate>();
  auto started = HooksWatcher::Start(
      dir, kRestartDelay,
      [&app, gate](const std::string& path) {
        {
          // Held only for the two assignments: Restart runs the terminate chain, whose gate
          // handler locks the same mutex.
          std::lock_guard lock(gate->mu);
          gate->restarting = true;
          gate->restarter = std::this_thread::get_id();
        }
        PrintYellow("File " + fs::path(path).filename().string() + " changed, restarting...");
        auto restarted = app.Restart();
        if (!restarted) PrintRed("Failed to restart the app: " + restarted.error().message());
        // Reached only when Restart came back without replacing the process; clearing the flag
        // lets a waiting thread go on with its termination.
        std::lock_guard lock(gate->mu);
        gate->restarting = false;
        gate->cv.notify_all();
      },
      [](const Error& error) { PrintRed("Watch error: " + error.message()); });
  // Hooks work without a watcher, so a failure here is only a warning.
  if (!started) {
    PrintYellow("Unable to init hooks watcher: " + started.error().message());
    return;
  }
  // A start can succeed without giving a watcher, and then there is nothing to guard or close.
  if (!*started) return;
  std::shared_ptr<HooksWatcher> watcher = std::move(*started);
  // First in the chain: a termination on another thread while a restart
  // runs (the main thread, once the restart stopped the server) waits
  // before any handler, so that no part of the application is shut down by
  // two threads at once.
  app.Hooks().OnTerminate().Bind(Handler<TerminateEvent>{[gate](TerminateEvent& e) -> Result<void> {
                                                           {
                                                             std::unique_lock lock(gate->mu);
                                                             if (gate->restarting &&
                                                                 gate->restarter != std::this_thread::get_id()) {
                                                               // Waiting releases `mu`, which the restarting thread
                                                               // needs to clear the flag; the condition guards
                                                               // against spurious wakeups.
                                                               gate->cv.wait(lock, [&] { return !gate->restarting; });
                                                             }
                                                           }
                                                           // The inner scope has released the lock, so the
                                                           // remaining handlers run without it.
                                                           return e.Next();
                                                         },
                                                         "__klHooksRestartGate__", std::numeric_limits<int>::min()});
  app.Hooks().OnTerminate().BindFunc([watcher](TerminateEvent& e) -> Result<void> {
    // During a restart this runs on the watcher's own thread, inside its callback, so Close has to
    // work when called from there.
    watcher->Close();
    return e.Next();
  });
}

Result<void> RegisterHooks(App& app, const Config& config) {
  auto files = ReadScriptFiles(config.hooks_dir, config.hooks_files_pattern);
  if (!files) return std::unexpected(files.error());
  std::string reference = TypesReference(config.hooks_dir, config.types_dir);
  for (const auto& [name, source] : *files) {
    if (!source.empty()) continue;
    // Done before the watcher starts, so that this write is not itself taken for a change that
    // needs a restart.
    if (auto written = WriteReference(fs::path(config.hooks_dir) / name, reference); !written) {
      PrintYellow("Unable to prepend the types reference: " + written.error().message());
    }
  }
  // Comes before the check for no files, so that a hook file added to an empty directory can still
  // be noticed.
  if (config.hooks_watch) StartWatcher(app, config.hooks_dir);
  if (files->empty()) return {};

  std::error_code ec;
  std::string hooks_dir = fs::absolute(config.hooks_dir, ec).lexically_normal().string();
  auto runtime = std::make_shared<Runtime>(app, hooks_dir, ScriptName(), config.on_init);
  runtime->StartPool(config.hooks_pool_size);

  auto registrations = std::make_shared<Registrations>();
  auto loader = runtime->NewVm();
  InstallLoaderBindings(runtime, *loader, *registrations);
  RunContext loading;
  loading.token = runtime->NextToken();
  loading.app = &app;
  // `loading` is a local, so each way out of the loop below must call Enter(nullptr) before it
  // goes out of scope.
  loader->Enter(&loading);
  for (const auto& [name, source] : *files) {
    auto ran = loader->engine().Evaluate(source, (fs::path(hooks_dir) / name).string());
    if (ran) continue;
    Error failure = loader->Normalize(ran.error());
    PrintRed("failed to execute " + name + ":\n - " + failure.message());
    // While watching, the error is only printed and the other files still load, so the user can
    // correct the file and have the application restart. Otherwise the first failure ends the
    // registration.
    if (!config.hooks_watch) {
      loader->Enter(nullptr);
      return Fail(failure.Wrap("failed to execute " + name));
    }
  }
  loader->Enter(nullptr);

  // Binding waits for the serve event because that event carries the router. The captured pointers
  // keep the runtime and the registrations alive after this function returns.
  app.Hooks().OnServe().BindFunc([runtime, registrations](ServeEvent& e) -> Result<void> {
    for (const auto& spec : registrations->global_middlewares) {
      if (auto handler = ToHandler(runtime, spec)) e.router->Bind(std::move(*handler));
    }
    for (const auto& spec : registrations->routes) {
      auto program = spec.handler;
      router::Action<RequestEvent> action = [runtime, program](RequestEvent& request) {
        return RunForRequest(*runtime, *program, request);
      };
      // Replaces the script action before it can run, so a native route never uses `program`.
      if (!spec.native.empty()) action = ApisHandler(spec.native, spec.args);
      auto& route = e.router->AddRoute(spec.method, spec.path, std::move(action));
      for (const auto& middleware : spec.middlewares) {
        if (auto handler = ToHandler(runtime, middleware)) route.Bind(std::move(*handler));
      }
    }
    // Called last, so that later serve handlers find the routes already in the router.
    return e.Next();
  });
  return {};
}

}  // namespace

Result<void> Register(App& app, Config config) {
  fs::path data_dir(app.DataDir());
  // With the data directory /srv/kl_data this gives /srv/kl_hooks, a sibling of it.
  if (config.hooks_dir.empty()) config.hooks_dir = (data_dir / "../kl_hooks").lexically_normal().string();
  if (config.hooks_files_pattern.empty()) config.hooks_files_pattern = kDefaultHooksPattern;
  if (config.types_dir.empty()) config.types_dir = app.DataDir();
  if (config.migrations_dir.empty()) {
    config.migrations_dir = (data_dir / "../kl_migrations").lexically_normal().string();
  }
  if (config.migrations_files_pattern.empty()) config.migrations_files_pattern = kDefaultMigrationsPattern;
  if (!config.types_content.empty()) {
    // Refreshed once bootstrap has made the data directory.
    auto refresh = [types_dir = config.types_dir, content = config.types_content](BootstrapEvent& e) -> Result<void> {
      // A failed bootstrap is returned before the file is touched, whereas a failed refresh only
      // prints a warning and leaves the bootstrap successful.
      if (auto booted = e.Next(); !booted) return booted;
      if (auto refreshed = RefreshTypesFile(types_dir, content); !refreshed) {
        PrintYellow("Unable to refresh app types file: " + refreshed.error().message());
      }
      return {};
    };
    app.Hooks().OnBootstrap().BindFunc(std::move(refresh));
  }
  // Runs before the hooks, so a broken migration file stops the registration before a watcher or
  // an interpreter pool is started.
  if (auto migrations = RegisterMigrations(app, config, ScriptName()); !migrations) {
    return Fail(migrations.error().Wrap("registerMigrations"));
  }
  if (auto hooks = RegisterHooks(app, config); !hooks) return Fail(hooks.error().Wrap("registerHooks"));
  return {};
}

}  // namespace orvell::jsvm
