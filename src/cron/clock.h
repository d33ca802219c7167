#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvell::cron {

// A stop request that wakes whoever waits on it.
class StopSignal {
 public:
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }
  // Waits until `deadline` (steady clock) or the stop; true when stopped.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return stopped_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// The scheduler's view of time, replaceable in tests.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks until Now() >= deadline or `stop` is signalled; false when stopped.
  virtual bool SleepUntil(TimePoint deadline, StopSignal& stop) const = 0;
};

// Wall-clock time.
class SystemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  bool SleepUntil(TimePoint deadline, StopSignal& stop) const override {
    // Re-check against the wall clock so that clock adjustments are followed.
    for (;;) {
      auto left = deadline - Now();
      if (left <= TimePoint::duration::zero()) return !stop.stopped();
      auto step = std::min<std::chrono::steady_clock::duration>(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(left), std::chrono::seconds(1));
      if (stop.WaitUntil(std::chrono::steady_clock::now() + step)) return false;
    }
  }
};

// A clock that only moves when told to (tests).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start) : now_(start) {}
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(TimePoint now) {
    std::lock_guard lock(mu_);
    now_ = now;
  }
  void Advance(std::chrono::system_clock::duration by) {
    std::lock_guard lock(mu_);
    now_ += by;
  }
  bool SleepUntil(TimePoint deadline, StopSignal& stop) const override {
    while (Now() < deadline) {
      if (stop.WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) return false;
    }
    return !stop.stopped();
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_;
};

}  // namespace orvell::cron
