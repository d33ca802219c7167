#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvell::http {

// The threads that run request handlers, which may block (on SQLite, say).
// A plain queue: posting wakes a thread only when one sleeps, and a thread
// that finishes a job takes the next one without sleeping, so a busy server
// pays for few wake-ups.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Job job);
  // Runs what is queued, then stops the threads. Idempotent.
  void Join();

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  unsigned sleeping_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvell::http
