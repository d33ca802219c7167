#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/error.h"
#include "tools/context.h"

namespace orvell {

// Bounds thumbnail generation: at most `max_workers` run at once, a caller
// waits at most `max_wait` (or until its context ends) for a slot, and
// concurrent requests for one thumbnail path share one generation. Paths
// whose original can never be thumbnailed (over the pixel budget) are
// remembered, so a repeat fails at once; the memory keeps the latest
// `kMaxRememberedFailures` of them.
class ThumbJobs {
 public:
  static constexpr std::size_t kMaxRememberedFailures = 10000;

  ThumbJobs(int max_workers, std::chrono::seconds max_wait);
  // The limits from KL_THUMBS_MAX_WORKERS (absent or < 1: processors + 2)
  // and KL_THUMBS_MAX_WAIT in seconds (absent or < 1: 60).
  static std::unique_ptr<ThumbJobs> FromEnvironment();

  // Runs `generate` for `path` once among the concurrent callers; every
  // caller gets its result. A failure whose message is `permanent_message`
  // is remembered for `path`.
  Result<void> Run(const Context& context, const std::string& path, const std::function<Result<void>()>& generate,
                   std::string_view permanent_message);

  int max_workers() const { return max_workers_; }

 private:
  struct Flight {
    bool done = false;
    Result<void> result;
  };

  Result<void> Generate(const Context& context, const std::function<Result<void>()>& generate);

  const int max_workers_;
  const std::chrono::seconds max_wait_;
  std::mutex mu_;
  std::condition_variable slot_freed_;
  std::condition_variable flight_done_;
  int busy_ = 0;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::set<std::string> failed_;
  std::deque<std::string> failed_order_;
};

}  // namespace orvell
