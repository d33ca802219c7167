#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvell::http {

// The threads that run request handlers, which may block (on SQLite, say).
//
// Waking a sleeping thread costs more than a short handler, so a job wakes a
// thread only while fewer than `eager` threads (one per core) are running;
// otherwise it waits for the next running thread to finish. Blocked handlers
// must not hold the queue up, though: a watcher wakes one more thread
// whenever the oldest job has waited `patience`, up to `threads` in all.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  WorkerPool(unsigned threads, unsigned eager,
             std::chrono::microseconds patience = std::chrono::microseconds(1000));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Job job);
  // The calling pool thread waits on work that runs elsewhere and takes no
  // CPU meanwhile: it stops counting among the running threads, so queued
  // jobs wake other threads at once instead of after the watcher's patience.
  void EnterBlocking();
  void LeaveBlocking();
  // Runs what is queued, then stops the threads. Idempotent.
  void Join();

 private:
  using Clock = std::chrono::steady_clock;
  struct Queued {
    Job job;
    Clock::time_point since;
  };

  void Work();
  void Watch();
  // Lets one sleeping thread go (under the lock); false when none sleeps.
  bool WakeOneLocked();

  const unsigned eager_;
  const Clock::duration patience_;
  std::mutex mu_;
  std::condition_variable wake_;       // sleeping workers
  std::condition_variable watch_wake_; // the watcher, when it sleeps deeply
  std::deque<Queued> jobs_;
  unsigned running_ = 0;
  unsigned sleeping_ = 0;
  unsigned tickets_ = 0;  // wake-ups granted and not yet taken
  bool watcher_asleep_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread watcher_;
};

// Marks the calling thread as blocked (WorkerPool::EnterBlocking) for the
// scope's life when it is a thread of a pool; does nothing otherwise.
class ScopedBlocking {
 public:
  ScopedBlocking();
  ~ScopedBlocking();
  ScopedBlocking(const ScopedBlocking&) = delete;
  ScopedBlocking& operator=(const ScopedBlocking&) = delete;

 private:
  WorkerPool* pool_;
};

}  // namespace orvell::http
