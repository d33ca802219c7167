#include "jsvm/bindings_utils.h"

namespace orvell::jsvm {

void InstallUtilityBindings(Runtime& runtime, ScriptVm& vm) {
  InstallSecurityBindings(runtime, vm);
  InstallOsBindings(runtime, vm);
  InstallValueBindings(runtime, vm);
  InstallHttpBindings(runtime, vm);
  InstallTemplateBindings(runtime, vm);
  InstallFilesystemBindings(runtime, vm);
}

}  // namespace orvell::jsvm
