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
  // Why a tick runs: its interval passed, or someone poked the ticker.
  enum class Cause { kInterval, kPoke };

  FlushTicker(std::chrono::milliseconds interval, std::function<void(Cause)> tick);
  ~FlushTicker();
  FlushTicker(const FlushTicker&) = delete;
  FlushTicker& operator=(const FlushTicker&) = delete;

  void Reset();
  // Runs a tick now on the ticker's thread, without moving the next one.
  // A poke from inside a tick does nothing: the running tick already does
  // what the poke asks for. (Were it kept, a tick that pokes would run again
  // at once, for as long as there is anything to do.)
  void Poke();
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds interval_;
  const std::function<void(Cause)> tick_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point next_;
  bool stopped_ = false;
  bool poked_ = false;
  std::thread::id ticking_;  // the ticker's thread while it runs a tick
  std::thread thread_;
};

}  // namespace orvell::logs
