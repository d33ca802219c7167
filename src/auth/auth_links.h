#pragma once

#include "hook/app_hooks.h"

namespace orvell::auth {

// The system collections whose records belong to an auth record through
// "collectionRef" and "recordRef": "_mfas", "_otps", "_externalAuths" and
// "_authOrigins". Binds, at priority 99, the checks that both references
// name an auth collection and one of its records, and the deletion of the
// linked records in the same transaction when their auth record or
// collection is deleted.
void BindAuthLinkHandlers(AppHooks& hooks);

}  // namespace orvell::auth
