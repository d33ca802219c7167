#pragma once

#include <functional>

#include "base/error.h"
#include "core/app.h"
#include "db/persistence.h"

namespace orvell {

// RunInTransaction for work that needs the whole application (collection
// lookups, saves through the hooks) rather than only its databases: `fn`
// gets the transactional application copy.
inline Result<void> RunInAppTransaction(App& app, const std::function<Result<void>(App& tx)>& fn) {
  return RunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    auto* tx_app = dynamic_cast<App*>(&tx);
    if (tx_app == nullptr) return Fail("the transactional copy of the application is not an application object");
    return fn(*tx_app);
  });
}

}  // namespace orvell
