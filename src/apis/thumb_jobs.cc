/*
 * Runs thumbnail work with a cap on parallel jobs and merges simultaneous requests for one path.
 * The first caller of Run for a path registers a Flight and does the work through Generate; later
 * callers find that Flight and sleep until it is done. One mutex guards the flights, the
 * remembered failures and the count of busy slots. It is released while `generate` runs, so slow
 * work does not hold up other paths.
 */
#include "apis/thumb_jobs.h"

#include <cstdlib>
#include <string_view>
#include <thread>

namespace orvell {
namespace {

// Gives 0 for a value that is absent, not wholly a number or outside 1 to 1048576, which
// FromEnvironment takes as a request for the default: "8" gives 8, "8x" gives 0.
int EnvInt(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  char* end = nullptr;
  long parsed = std::strtol(value, &end, 10);
  if (end == value || *end != '\0' || parsed < 1 || parsed > 1 << 20) return 0;
  return static_cast<int>(parsed);
}

}  // namespace

ThumbJobs::ThumbJobs(int max_workers, std::chrono::seconds max_wait)
    : max_workers_(max_workers < 1 ? 1 : max_workers), max_wait_(max_wait) {}

std::unique_ptr<ThumbJobs> ThumbJobs::FromEnvironment() {
  int workers = EnvInt("KL_THUMBS_MAX_WORKERS");
  // hardware_concurrency may return 0 when the count is unknown, which still leaves 2 workers.
  if (workers < 1) workers = static_cast<int>(std::thread::hardware_concurrency()) + 2;
  int wait = EnvInt("KL_THUMBS_MAX_WAIT");
  if (wait < 1) wait = 60;
  return std::make_unique<ThumbJobs>(workers, std::chrono::seconds(wait));
}

Result<void> ThumbJobs::Run(const Context& context, const std::string& path,
                            const std::function<Result<void>()>& generate, std::string_view permanent_message) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::unique_lock lock(mu_);
    if (failed_.contains(path)) return Fail(std::string(permanent_message));
    auto found = flights_.find(path);
    if (found == flights_.end()) {
      flight = std::make_shared<Flight>();
      flights_.emplace(path, flight);
      leader = true;
    } else {
      flight = found->second;
    }
  }
  if (!leader) {
    std::unique_lock lock(mu_);
    flight_done_.wait(lock, [&] { return flight->done; });
    return flight->result;
  }

  Result<void> result = Generate(context, generate);
  std::lock_guard lock(mu_);
  // The set insert keeps duplicates out of the queue, so both hold the same paths and the 10001st
  // one evicts the oldest.
  if (!result && result.error().message() == permanent_message && failed_.insert(path).second) {
    failed_order_.push_back(path);
    if (failed_order_.size() > kMaxRememberedFailures) {
      failed_.erase(failed_order_.front());
      failed_order_.pop_front();
    }
  }
  flight->result = result;
  flight->done = true;
  // Forgotten once done, so that a later request tries again.
  flights_.erase(path);
  // Waiters of all flights share this condition variable, so all are woken and each checks its own
  // flight.
  flight_done_.notify_all();
  return result;
}

Result<void> ThumbJobs::Generate(const Context& context, const std::function<Result<void>()>& generate) {
  {
    std::unique_lock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + max_wait_;
    // Woken by a freed slot, or every 100 ms to notice a cancelled request.
    while (busy_ >= max_workers_) {
      if (!context.Err().empty()) return Fail("thumbnail generation cancelled");
      if (std::chrono::steady_clock::now() >= deadline) return Fail("timed out waiting for a thumbnail worker");
      slot_freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    ++busy_;
  }
  Result<void> result = generate();
  {
    std::lock_guard lock(mu_);
    --busy_;
  }
  slot_freed_.notify_one();
  return result;
}

}  // namespace orvell
