#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace orvell {

// A cancellation and deadline token handed down a call chain. The default
// token never expires and cannot be cancelled. Copies share the cancellation.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The steady clock read at a resolution of a few milliseconds, which costs
  // far less than a precise reading: enough for deadlines and idle times.
  static Clock::time_point CoarseNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return Clock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }

  Context() = default;

  // A token that expires `timeout` from now (earlier when this one does).
  Context WithTimeout(Clock::duration timeout) const { return WithDeadline(CoarseNow() + timeout); }
  Context WithDeadline(Clock::time_point deadline) const {
    Context child = *this;
    if (!child.deadline_ || deadline < *child.deadline_) child.deadline_ = deadline;
    return child;
  }
  // A token that Cancel() on the returned child (or on its copies) cancels.
  Context WithCancel() const {
    Context child = *this;
    child.cancel_ = std::make_shared<CancelState>();
    child.cancel_->parent = cancel_;
    return child;
  }
  void Cancel() const {
    if (cancel_) cancel_->flag.store(true, std::memory_order_relaxed);
  }

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }
  bool HasDeadline() const { return deadline_.has_value(); }
  // Whether the token can ever end (it has a deadline or can be cancelled).
  bool CanEnd() const { return deadline_.has_value() || cancel_ != nullptr; }
  bool IsCancelled() const {
    for (auto* state = cancel_.get(); state != nullptr; state = state->parent.get()) {
      if (state->flag.load(std::memory_order_relaxed)) return true;
    }
    return false;
  }
  bool IsExpired(Clock::time_point now = Clock::now()) const { return deadline_ && now >= *deadline_; }

  // Why the token is done ("context canceled", "context deadline exceeded"),
  // or empty while it is live.
  std::string_view Err() const {
    if (IsCancelled()) return "context canceled";
    if (IsExpired()) return "context deadline exceeded";
    return {};
  }

 private:
  // Cancelling a token cancels every token derived from it.
  struct CancelState {
    std::atomic<bool> flag{false};
    std::shared_ptr<CancelState> parent;
  };

  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<CancelState> cancel_;
};

}  // namespace orvell
