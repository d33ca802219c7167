/*
 * Collects the script parts into one list and prepares an interpreter to load them on demand.
 * InstallPrelude registers a native that returns a part's source by index, evaluates the core,
 * then evaluates a small script that announces each part's globals under the same index. The
 * position in the list is thus the key both sides share.
 */
#include <boost/json/serialize.hpp>

#include <string>

#include "jsvm/native_args.h"
#include "jsvm/prelude.h"

namespace orvell::jsvm {

// Built on first use and kept for the program's life, so the returned span stays valid.
std::span<const PreludePart> PreludeParts() {
  // Each binding group adds its piece here.
  static const std::vector<PreludePart> parts = {
      GlobalsPrelude(),
      HooksPrelude(),
      SecurityPrelude(),
      OsPrelude(),
      ValuesPrelude(),
      HttpPrelude(),
      TemplatePrelude(),
      FilesystemPrelude(),
      AppPrelude(),
      ModelsPrelude(),
      MailsPrelude(),
  };
  return parts;
}

ScriptResult<void> InstallPrelude(Interpreter& engine, bool hooks, std::string_view source_name) {
  engine.SetNative("prelude.part", [](const boost::json::array& args) -> ScriptResult<boost::json::value> {
    auto parts = PreludeParts();
    const int64_t index = args.empty() ? -1 : args::IntegerOf(args[0], -1);
    // A call without an argument arrives here as -1 and is refused like an index past the end.
    if (index < 0 || static_cast<size_t>(index) >= parts.size()) {
      return std::unexpected(ScriptException{"unknown prelude part", {}});
    }
    return boost::json::value(parts[static_cast<size_t>(index)].source);
  });
  // The installer text depends on the hooks flag alone, so both forms are built once and shared by
  // later interpreters.
  static const std::string hook_installer = LazyPreludeInstaller(true);
  static const std::string migration_installer = LazyPreludeInstaller(false);
  // The core has to come first because the installer calls __kl.lazy.
  auto core = engine.Evaluate(CorePrelude(), source_name);
  if (!core) return std::unexpected(core.error());
  auto lazy = engine.Evaluate(hooks ? hook_installer : migration_installer, source_name);
  if (!lazy) return std::unexpected(lazy.error());
  return {};
}

std::string LazyPreludeInstaller(bool hooks) {
  std::string script = "\"use strict\";";
  auto parts = PreludeParts();
  for (size_t i = 0; i < parts.size(); ++i) {
    // Skipping leaves i untouched, so indexes still match the full list: without hooks, index 1 is
    // passed over and the next part is still announced as 2.
    if (parts[i].hooks_only && !hooks) continue;
    boost::json::array names;
    for (auto name : parts[i].globals) names.emplace_back(name);
    // A JSON array of strings is also a valid script array literal, so the names need no further
    // quoting.
    script += "__kl.lazy(" + std::to_string(i) + ", " + boost::json::serialize(names) + ");";
  }
  return script;
}

}  // namespace orvell::jsvm
