#pragma once

#include <string>

#include "base/error.h"
#include "jsvm/config.h"

namespace orvell {
class App;
}

namespace orvell::jsvm {

class ScriptVm;

// The script run after the core piece and the lazy pieces that are not
// hooks-only in a migration interpreter: the removal of the hooks-only core
// globals, `migrate` and the application handed to up and down.
std::string_view MigrationPrelude();

// The natives of the application handed to migrations: collection lookup,
// save, delete and import, and statements with bound parameters.
void InstallMigrationBindings(ScriptVm& vm);

// Registers every migration file of `config.migrations_dir` as application
// migrations named by the file. Each up or down runs its file again in a
// fresh migration interpreter and calls the function the file registered,
// with the migration's transactional application.
Result<void> RegisterMigrations(App& app, const Config& config, const std::string& script_name);

}  // namespace orvell::jsvm
