#pragma once

#include "jsvm/runtime.h"

namespace orvell::jsvm {

// Installs the natives of event members and of the application proxy's
// record, collection, query and transaction operations.
void InstallAppBindings(Runtime& runtime, ScriptVm& vm);

}  // namespace orvell::jsvm
