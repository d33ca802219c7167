#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/context.h"

namespace orvell {

// Waits on `wake` (with `lock` held) until notified or until `context` may
// have ended: its deadline has passed or, for a cancellable one, a short
// while has gone by, since cancelling notifies nobody. Callers look at their
// condition and at the context again afterwards.
inline void WaitUnderContext(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                             const Context& context) {
  if (context.HasDeadline()) {
    wake.wait_until(lock, *context.deadline());
  } else if (context.CanEnd()) {
    wake.wait_for(lock, std::chrono::milliseconds(50));
  } else {
    wake.wait(lock);
  }
}

}  // namespace orvell
