#pragma once

namespace orvell::jsvm {

class Runtime;
class ScriptVm;

// The natives of the utility namespaces, one installer per namespace.
void InstallSecurityBindings(Runtime& runtime, ScriptVm& vm);
void InstallOsBindings(Runtime& runtime, ScriptVm& vm);
void InstallValueBindings(Runtime& runtime, ScriptVm& vm);
void InstallHttpBindings(Runtime& runtime, ScriptVm& vm);
void InstallTemplateBindings(Runtime& runtime, ScriptVm& vm);
void InstallFilesystemBindings(Runtime& runtime, ScriptVm& vm);

// All of the above.
void InstallUtilityBindings(Runtime& runtime, ScriptVm& vm);

}  // namespace orvell::jsvm
