// Script migration files: each registers its migrate(up, down) calls as
// application migrations named by the file.

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <functional>

#include "core/app.h"
#include "core/migration_collections.h"
#include "jsvm/migrations.h"
#include "jsvm/runtime.h"
#include "jsvm/script_files.h"
#include "migrations/migrations_list.h"

namespace orvell::jsvm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

struct MigrationFile {
  std::string name;
  std::string path;  // shown in stack traces
  std::string source;
};

// Runs `file` in a fresh migration interpreter for `run`, then the script
// expression `then` gives for the run's token; the expression's value, or
// the error of a failure.
Result<json::value> RunFile(Runtime& runtime, const MigrationFile& file, RunContext& run,
                            const std::function<std::string(uint64_t token)>& then) {
  auto vm = runtime.NewVm(false);
  run.token = runtime.NextToken();
  vm->Enter(&run);
  auto ran = vm->engine().Evaluate(file.source, file.path);
  if (ran) ran = vm->engine().Evaluate(then(run.token), runtime.script_name());
  Result<json::value> result = ran ? Result<json::value>(ran->value) : Fail(vm->Normalize(ran.error()));
  vm->Enter(nullptr);
  return result;
}

// The up or down of the `index`-th migrate call of `file`. The file runs
// again on an interpreter of the run's own, so the registered function sees
// the file's other top-level definitions while no script function outlives
// its interpreter.
migrations::MigrationFunc Step(std::shared_ptr<Runtime> runtime, std::shared_ptr<const MigrationFile> file,
                               size_t index, std::string kind) {
  return [runtime, file, index, kind](DbApp& tx) -> Result<void> {
    auto app = MigrationApp(tx);
    if (!app) return std::unexpected(app.error());
    RunContext run;
    run.app = *app;
    auto ran = RunFile(*runtime, *file, run, [&](uint64_t token) {
      return "__runMigration(" + std::to_string(index) + ", " + json::serialize(json::value(kind)) + ", " +
             std::to_string(token) + ")";
    });
    if (!ran) return std::unexpected(ran.error());
    return {};
  };
}

}  // namespace

Result<void> RegisterMigrations(App& app, const Config& config, const std::string& script_name) {
  auto files = ReadScriptFiles(config.migrations_dir, config.migrations_files_pattern);
  if (!files) return std::unexpected(files.error());
  if (files->empty()) return {};
  std::error_code ec;
  std::string hooks_dir = fs::absolute(config.hooks_dir, ec).lexically_normal().string();
  std::string migrations_dir = fs::absolute(config.migrations_dir, ec).lexically_normal().string();
  auto runtime = std::make_shared<Runtime>(app, hooks_dir, script_name, config.on_init);
  for (const auto& [name, source] : *files) {
    auto file = std::make_shared<const MigrationFile>(
        MigrationFile{name, (fs::path(migrations_dir) / name).string(), source});
    RunContext loading;
    auto count = RunFile(*runtime, *file, loading, [](uint64_t) { return std::string("__migrationCount()"); });
    if (!count) return Fail(count.error().Wrap("failed to run migration " + name));
    size_t registered = count->is_number() ? count->to_number<size_t>() : 0;
    for (size_t i = 0; i < registered; ++i) {
      app.AppMigrations().Register(Step(runtime, file, i, "up"), Step(runtime, file, i, "down"), name);
    }
  }
  return {};
}

}  // namespace orvell::jsvm
