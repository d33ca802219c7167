/*
 * Builds script interpreters and runs handler programs on ones leased from a pool. NewVm is the
 * pool's factory, and StartPool has to come before Run, which otherwise fails. A run enters its
 * RunContext into the leased ScriptVm, evaluates the enter script, the handler and the leave
 * script in that order, then puts the previous context back. ModuleRegistry caches module sources
 * by normalized path, so the interpreters of one Runtime share them.
 */
#include "jsvm/runtime.h"

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app.h"
#include "jsvm/migrations.h"
#include "jsvm/prelude.h"
#include "jsvm/native_args.h"

namespace orvell::jsvm {

namespace json = boost::json;
namespace fs = std::filesystem;

Result<std::pair<std::string, std::string>> ModuleRegistry::Load(const std::string& dir, const std::string& request) {
  if (request.empty()) return Fail("require: empty module name");
  fs::path path = fs::path(request).is_absolute() ? fs::path(request) : fs::path(dir) / request;
  path = path.lexically_normal();
  std::error_code ec;
  // With dir "/h", the request "./a" becomes "/h/a" and, when that is no regular file, "/h/a.js".
  // A name already ending in .js is left as it is.
  if (!fs::is_regular_file(path, ec) && path.extension() != ".js") path += ".js";
  std::string key = path.string();
  {
    std::lock_guard lock(mu_);
    if (auto found = sources_.find(key); found != sources_.end()) return std::pair{key, found->second};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("require: cannot find module " + request);
  std::ostringstream content;
  content << in.rdbuf();
  // The file is read without holding the lock, so two threads may both read it. emplace keeps the
  // first entry, and both then return that one.
  std::lock_guard lock(mu_);
  auto [it, _] = sources_.emplace(key, content.str());
  return std::pair{key, it->second};
}

Runtime::Runtime(App& app, std::string hooks_dir, std::string script_name, std::function<void(ScriptVm&)> on_init)
    : app_(app),
      hooks_dir_(std::move(hooks_dir)),
      script_name_(std::move(script_name)),
      on_init_(std::move(on_init)) {}

std::unique_ptr<ScriptVm> Runtime::NewVm(bool hooks) {
  auto vm = std::make_unique<ScriptVm>(NewInterpreter());
  InstallBindings(*this, modules_, *vm);
  if (!hooks) InstallMigrationBindings(*vm);
  std::string globals = "globalThis.__hooks = " + json::serialize(json::value(hooks_dir_)) + ";";
  vm->engine().Evaluate(globals, script_name_);
  auto loaded = InstallPrelude(vm->engine(), hooks, script_name_);
  if (loaded && !hooks) {
    if (auto migration = vm->engine().Evaluate(MigrationPrelude(), script_name_); !migration) {
      loaded = std::unexpected(migration.error());
    }
  }
  if (!loaded) {
    app_.Logger().Error("failed to initialise a script interpreter", {{"error", Error(loaded.error().message)}});
  }
  if (on_init_) on_init_(*vm);
  return vm;
}

void Runtime::StartPool(int size) {
  pool_ = std::make_unique<InterpreterPool>(size, [this] { return NewVm(); });
}

Result<void> Runtime::Run(const Program& program, RunContext& run, const json::object& event) {
  if (!pool_) return Fail("the script interpreter pool has not been started");
  auto lease = pool_->Acquire();
  ScriptVm& vm = lease.vm();
  run.token = NextToken();
  RunContext* outer = vm.Enter(&run);
  std::string enter = "__enterRun(" + std::to_string(run.token) + ", " + json::serialize(event) + ");";
  auto done = vm.engine().Evaluate(enter, script_name_);
  if (done) done = vm.engine().Evaluate(program.source, script_name_);
  // Evaluated even when entering or the handler failed. Its own result is dropped, so `done` still
  // holds the handler's outcome.
  vm.engine().Evaluate("__leaveRun();", script_name_);
  Result<void> result;
  if (!done) {
    // Normalize finds native errors through the current run, so this has to happen before the
    // outer context is restored.
    result = Fail(vm.Normalize(done.error()));
  } else if (done->was_promise) {
    app_.Logger().Warn("the handler must a non-async function and not return a Promise");
  }
  vm.Enter(outer);
  return result;
}

}  // namespace orvell::jsvm
