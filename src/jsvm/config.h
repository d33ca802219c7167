#pragma once

#include <functional>
#include <string>

namespace orvell::jsvm {

class ScriptVm;

// The plugin's configuration; empty or zero fields take their defaults at
// registration.
struct Config {
  // Called with each newly initialised interpreter.
  std::function<void(ScriptVm&)> on_init;
  // Restart the application when a file below the hooks directory changes.
  bool hooks_watch = false;
  // Default: the data directory joined with "../kl_hooks".
  std::string hooks_dir;
  // Default: "^.*(\.kl\.js|\.kl\.ts)$".
  std::string hooks_files_pattern;
  // Ready interpreters kept for handler runs; 0 creates a fresh one per run.
  int hooks_pool_size = 0;
  // Script migration files. Default: the data directory joined with
  // "../kl_migrations".
  std::string migrations_dir;
  // Default: "^.*(\.js|\.ts)$".
  std::string migrations_files_pattern;
  // Where the script interface's "types.d.ts" lives. Default: the data
  // directory.
  std::string types_dir;
  // The content of "types.d.ts" (see TypesFileContent); empty writes none.
  std::string types_content;
};

}  // namespace orvell::jsvm
