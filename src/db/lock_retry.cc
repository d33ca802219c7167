/*
 * Turns a retry number into a pause: 0 counts as 1 (100 ms), 4 gives 300 ms.
 */
#include "db/lock_retry.h"

namespace orvell {

std::chrono::milliseconds DefaultLockRetryPause(int attempt) {
  static constexpr int kPauses[] = {100, 150, 200, 300, 400, 500, 700, 1000};
  if (attempt < 1) attempt = 1;
  if (attempt > 8) return std::chrono::milliseconds(1000);
  return std::chrono::milliseconds(kPauses[attempt - 1]);
}

}  // namespace orvell
