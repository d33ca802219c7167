#pragma once

#include <functional>

#include "base/error.h"
#include "hook/hook.h"
#include "router/api_error.h"

namespace orvell {

// Runs `hook` with `final_action` as its last link; API errors travel
// through the hook chain as errors and come back unchanged.
template <class EventT>
router::HandlerResult TriggerRequestHook(Hook<EventT>& hook, EventT& event,
                                         const std::function<router::HandlerResult(EventT&)>& final_action) {
  auto result = hook.Trigger(event, {[&final_action](EventT& inner) -> Result<void> {
                               auto done = final_action(inner);
                               if (!done) return Fail(router::AsError(done.error()));
                               return {};
                             }});
  if (!result) return std::unexpected(router::ToApiError(result.error()));
  return {};
}

}  // namespace orvell
