#pragma once

#include <functional>

#include "base/error.h"
#include "core/app.h"
#include "db/persistence.h"

namespace orvell {

// Runs the rest of `event`'s handler chain and then `then` in one
// transaction, with the transactional application as the event's app
// meanwhile; the event gets its own app back before this returns, so nothing
// after the transaction can reach the finished transaction's copy. Works for
// every event with an `App* app` member.
template <class EventT>
Result<void> RunChainInTransaction(EventT& event, const std::function<Result<void>(DbApp& tx)>& then = {}) {
  App* original = event.app;
  auto result = RunInTransaction(*original, [&](DbApp& tx) -> Result<void> {
    event.app = dynamic_cast<App*>(&tx);
    if (event.app == nullptr) {
      event.app = original;
      return Fail("the transactional copy of the application is not an application object");
    }
    auto done = event.Next();
    if (done && then) done = then(tx);
    event.app = original;
    return done;
  });
  event.app = original;
  return result;
}

}  // namespace orvell
