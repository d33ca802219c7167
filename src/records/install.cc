#include "records/install.h"

#include "core/app.h"
#include "records/record_hooks.h"

namespace orvell {

void InstallRecordSystem(App& app) { BindRecordSystemHandlers(app.Hooks()); }

}  // namespace orvell
