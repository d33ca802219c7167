#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvell::logs {

// Calls `tick` on a task of its own every `interval`; Reset() moves the next
// call to a full interval from now, so with frequent resets the call comes
// one interval after the latest reset. Stop() (and the destructor) ends the
// task and waits for a running call to finish. The task blocks every
// process signal.
class FlushTicker {
 public:
  FlushTicker(std::chrono::milliseconds interval, std::function<void()> tick);
  ~FlushTicker();
  FlushTicker(const FlushTicker&) = delete;
  FlushTicker& operator=(const FlushTicker&) = delete;

  void Reset();
  // Runs the tick now on the ticker's thread, without moving the next one.
  void Poke();
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  const std::function<void()> tick_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point next_;
  bool stopped_ = false;
  bool poked_ = false;
  std::thread thread_;
};

}  // namespace orvell::logs
