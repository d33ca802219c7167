#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/error.h"
#include "db/errors.h"

namespace orvell {

// The pause before retry `attempt` (1, 2, ...) of an operation that failed on
// a lock: 100, 150, 200, 300, 400, 500, 700 and 1000 ms, then 1000 ms.
std::chrono::milliseconds DefaultLockRetryPause(int attempt);

using LockRetryPause = std::function<std::chrono::milliseconds(int attempt)>;

// Runs `operation` and, while it fails with "database is locked" or "table
// is locked", runs it again after a pause, at most `max_retries` more times.
// The last result is returned.
template <class T, class Operation>
Result<T> RunWithLockRetry(Operation&& operation, int max_retries, const LockRetryPause& pause) {
  for (int attempt = 1;; ++attempt) {
    Result<T> result = operation();
    if (result || attempt > max_retries || !IsLockError(result.error())) return result;
    auto delay = pause ? pause(attempt) : DefaultLockRetryPause(attempt);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
}

}  // namespace orvell
