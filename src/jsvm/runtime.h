#pragma once

#include <boost/json/object.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "jsvm/pool.h"
#include "jsvm/script_vm.h"
#include "jsvm/template_registry.h"

namespace orvell {
class App;
}

namespace orvell::jsvm {

// A handler's wrapped source, checked once when it was registered.
struct Program {
  std::string source;
};

// The contents of the files scripts require, read once and shared by every
// interpreter (each interpreter evaluates a module once).
class ModuleRegistry {
 public:
  // The absolute path and source of `request` ("./x", "../x" or absolute;
  // ".js" appended when the name has no file of its own) from `dir`.
  Result<std::pair<std::string, std::string>> Load(const std::string& dir, const std::string& request);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> sources_;
};

// What the script hooks share: the application, the hooks directory, the
// module registry and the interpreter pool, and the run of one handler.
class Runtime {
 public:
  Runtime(App& app, std::string hooks_dir, std::string script_name, std::function<void(ScriptVm&)> on_init);

  App& app() { return app_; }
  const std::string& hooks_dir() const { return hooks_dir_; }
  const std::string& script_name() const { return script_name_; }
  TemplateRegistry& templates() { return templates_; }

  // A new interpreter with every binding of a hook interpreter (not the
  // registration functions of the loader), after `on_init`. Without `hooks`
  // it is a migration interpreter: no $app, no API, hook, router or cron
  // globals and no hooks-only pieces.
  std::unique_ptr<ScriptVm> NewVm(bool hooks = true);

  // Creates the pool of `size` ready interpreters; call it once, before any
  // run.
  void StartPool(int size);

  // Runs `program` on an interpreter of its own for the run: $app is the
  // run's application and __args holds the event described by `event`
  // (built by __event in script); both are restored afterwards.
  Result<void> Run(const Program& program, RunContext& run, const boost::json::object& event);

  // The token of a new run (0 names the base application).
  uint64_t NextToken() { return next_token_.fetch_add(1); }

 private:
  App& app_;
  std::string hooks_dir_;
  std::string script_name_;
  std::function<void(ScriptVm&)> on_init_;
  ModuleRegistry modules_;
  TemplateRegistry templates_;
  std::unique_ptr<InterpreterPool> pool_;
  std::atomic<uint64_t> next_token_ = 1;
};

// Installs the natives every hook interpreter has (bindings.cc).
void InstallBindings(Runtime& runtime, ModuleRegistry& modules, ScriptVm& vm);

}  // namespace orvell::jsvm
