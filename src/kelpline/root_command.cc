#include "kelpline/root_command.h"

#include <algorithm>
#include <cstdlib>

#include <cstdio>

#include "base/log_line.h"
#include "jsvm/plugin.h"
#include "jsvm/types_file.h"
#include "kelpline/kelpline.h"
#include "kelpline/kelpline_main.h"
#include "kelpline/migrate_command.h"
#include "kelpline/serve_command.h"
#include "kelpline/sqlite_allocator.h"
#include "kelpline/superuser_command.h"

namespace orvell::kelpline {
namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

EntryConfig ReadEntryConfig() {
  EntryConfig config;
  config.default_data_dir = EnvOrEmpty("ORVELL_KL_DATA");
  config.disable_jsvm = EnvOrEmpty("ORVELL_DISABLE_JSVM") == "1";
  config.hooks_dir = EnvOrEmpty("ORVELL_HOOKS_DIR");
  // Only a plain count in a sane range is taken; anything else keeps 0.
  std::string pool = EnvOrEmpty("KL_HOOKS_POOL_SIZE");
  if (!pool.empty() && pool.size() <= 3 && pool.find_first_not_of("0123456789") == std::string::npos) {
    config.hooks_pool_size = std::min(std::stoi(pool), 256);
  }
  config.automigrate = EnvOrEmpty("ORVELL_AUTOMIGRATE") == "1";
  return config;
}

int RunRootCommand(const EntryConfig& config, const std::vector<std::string>& args) {
  KelplineConfig launcher_config;
  launcher_config.default_data_dir = config.default_data_dir;
  Kelpline launcher(launcher_config, args);
  // Automatic migrations are script files in the script migrations
  // directory, so that the hooks plugin replays them.
  MigrateCommandConfig migrate;
  if (config.automigrate) {
    migrate.automigrate = true;
    migrate.template_lang = "js";
  }
  AddMigrateCommand(launcher, std::move(migrate));
  if (!config.disable_jsvm) {
    jsvm::Config hooks;
    hooks.hooks_watch = true;
    hooks.hooks_dir = config.hooks_dir;
    hooks.hooks_pool_size = config.hooks_pool_size;
    hooks.types_content = std::string(jsvm::TypesFileContent());
    // A broken hook setup stops the program before any command runs.
    if (auto registered = jsvm::Register(launcher.app(), std::move(hooks)); !registered) {
      std::fprintf(stderr, "%s\n", registered.error().message().c_str());
      return 2;
    }
  }
  AddSuperuserCommand(launcher);
  AddServeCommand(launcher);
  return ReportCommandResult(launcher.Start());
}

}  // namespace orvell::kelpline

extern "C" int orvell_kelpline_main(int argc, char** argv) {
  // Comes first, since running the launcher may bootstrap the application and open databases.
  orvell::kelpline::UseFrameworkAllocatorForSqlite();
  std::vector<std::string> args(argv, argv + argc);
  return orvell::kelpline::RunRootCommand(orvell::kelpline::ReadEntryConfig(), args);
}
