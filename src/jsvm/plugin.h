#pragma once

#include "base/error.h"
#include "jsvm/config.h"

namespace orvell {
class App;
}

namespace orvell::jsvm {

// Registers the script hooks plugin on `app`: loads the hook files of the
// hooks directory (their registrations bind handlers to the application's
// hooks and routes to the server), keeps the interpreter pool and, when
// watching, restarts the application when a hook file changes.
Result<void> Register(App& app, Config config);

}  // namespace orvell::jsvm
