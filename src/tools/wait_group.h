#pragma once

#include <condition_variable>
#include <mutex>

namespace orvell {

// Counts running tasks; Wait blocks until the count drops to zero.
class WaitGroup {
 public:
  void Add(int delta = 1) {
    std::lock_guard lock(mu_);
    count_ += delta;
    if (count_ <= 0) done_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int count_ = 0;
};

}  // namespace orvell
