#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jsvm/engine.h"

namespace orvell::jsvm {

// One piece of the script side of the bindings. The core piece runs when an
// interpreter is made; every other piece runs the first time a script
// touches one of its globals, so a fresh interpreter pays only for what its
// run uses. A piece defines its globals with __kl.define and may use the
// helpers of the core piece (__kl.N, __kl.recordProxy, ...), never those
// of another piece.
struct PreludePart {
  std::string_view name;                  // shown in stack traces
  std::vector<std::string_view> globals;  // what its source defines
  std::string_view source;
  bool hooks_only = false;  // left out of migration interpreters
};

// The core piece: events, $app, record proxies and the lazy pieces.
std::string_view CorePrelude();

// The utility namespaces, one piece each.
// The error classes, console, sleep, require, Middleware (prelude_script.cc).
PreludePart GlobalsPrelude();
// $apis, cronAdd and cronRemove (prelude_script.cc).
PreludePart HooksPrelude();
PreludePart SecurityPrelude();
PreludePart OsPrelude();
PreludePart ValuesPrelude();
PreludePart HttpPrelude();
PreludePart TemplatePrelude();
PreludePart FilesystemPrelude();
// The application proxy's further members and $expr (prelude_app.cc).
PreludePart AppPrelude();
// Record, Collection, the field classes, DynamicModel and the value helpers
// (prelude_models.cc).
PreludePart ModelsPrelude();
// $mails (prelude_mails.cc).
PreludePart MailsPrelude();

// Every other piece, in a fixed order.
std::span<const PreludePart> PreludeParts();

// Gives `engine` the core piece and the lazy globals of the others (only
// those of migration interpreters unless `hooks`), with the native that
// hands out the pieces' sources. `__hooks` must be set first.
ScriptResult<void> InstallPrelude(Interpreter& engine, bool hooks, std::string_view source_name);

// The script that installs the lazy globals of `parts` (their indexes in
// PreludeParts()), skipping the hooks-only ones unless `hooks` is set.
std::string LazyPreludeInstaller(bool hooks);

}  // namespace orvell::jsvm
