#include "logs/flush_ticker.h"

#include <pthread.h>
#include <signal.h>

namespace orvell::logs {

FlushTicker::FlushTicker(std::chrono::milliseconds interval, std::function<void(Cause)> tick)
    : interval_(interval), tick_(std::move(tick)), next_(std::chrono::steady_clock::now() + interval) {
  // The task never handles process signals: it starts with every signal
  // blocked, so SIGINT and SIGTERM reach the thread that waits for them even
  // when the ticker starts before that thread has blocked them itself.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

FlushTicker::~FlushTicker() { Stop(); }

void FlushTicker::Reset() {
  std::lock_guard lock(mu_);
  next_ = std::chrono::steady_clock::now() + interval_;
}

void FlushTicker::Poke() {
  {
    std::lock_guard lock(mu_);
    if (ticking_ == std::this_thread::get_id()) return;
    poked_ = true;
  }
  wake_.notify_one();
}

void FlushTicker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // A tick that stops its own ticker cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void FlushTicker::Run() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    // A reset during the wait moves `next_`; the loop then waits again.
    wake_.wait_until(lock, next_,
                     [this] { return stopped_ || poked_ || std::chrono::steady_clock::now() >= next_; });
    if (stopped_) break;
    Cause cause = Cause::kPoke;
    if (poked_) {
      poked_ = false;
    } else if (std::chrono::steady_clock::now() < next_) {
      continue;
    } else {
      cause = Cause::kInterval;
      next_ = std::chrono::steady_clock::now() + interval_;
    }
    ticking_ = std::this_thread::get_id();
    lock.unlock();
    tick_(cause);
    lock.lock();
    ticking_ = {};
  }
}

}  // namespace orvell::logs
