/*
 * Queues jobs under one mutex and lets the workers take them in posting order. A wake-up is a
 * ticket, counted when granted and used up by the thread that wakes, so threads still on their way
 * count towards the eager limit together with the running ones. A worker that finishes a job looks
 * at the queue again before it sleeps, which is how a job posted without a wake-up is picked up.
 * The watcher thread steps in when the front job has waited too long.
 */
#include "httpserver/worker_pool.h"

#include <algorithm>

namespace orvell::http {
namespace {

// The watcher sleeps until the next job only after this long without any.
constexpr auto kWatchLinger = std::chrono::milliseconds(50);

// The pool whose Work loop runs on this thread (null elsewhere).
thread_local WorkerPool* current_pool = nullptr;

}  // namespace

ScopedBlocking::ScopedBlocking() : pool_(current_pool) {
  if (pool_ != nullptr) pool_->EnterBlocking();
}

ScopedBlocking::~ScopedBlocking() {
  if (pool_ != nullptr) pool_->LeaveBlocking();
}

void WorkerPool::EnterBlocking() {
  std::lock_guard lock(mu_);
  --running_;
  std::size_t queued = jobs_.size();
  // With eager_ 4, no tickets out, running_ just down from 4 to 3 and two jobs queued, one ticket
  // is granted, and 3 + 1 ends the loop.
  while (queued-- > 0 && running_ + tickets_ < eager_ && WakeOneLocked()) {
  }
}

void WorkerPool::LeaveBlocking() {
  std::lock_guard lock(mu_);
  ++running_;
}

WorkerPool::WorkerPool(unsigned threads, unsigned eager, std::chrono::microseconds patience)
    : eager_(std::max(1u, eager)), patience_(patience) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { Work(); });
  watcher_ = std::thread([this] { Watch(); });
}

WorkerPool::~WorkerPool() { Join(); }

bool WorkerPool::WakeOneLocked() {
  // Tickets already out will use up that many sleepers, so only a surplus of sleepers can take
  // another.
  if (sleeping_ <= tickets_) return false;
  ++tickets_;
  wake_.notify_one();
  return true;
}

void WorkerPool::Post(Job job) {
  std::lock_guard lock(mu_);
  jobs_.push_back({std::move(job), Clock::now()});
  if (running_ + tickets_ < eager_ && WakeOneLocked()) return;
  // Queued behind running threads: the watcher makes sure it is not forever.
  if (watcher_asleep_) watch_wake_.notify_one();
}

void WorkerPool::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  watch_wake_.notify_all();
  for (auto& thread : threads) thread.join();
  if (watcher_.joinable()) watcher_.join();
}

void WorkerPool::Work() {
  current_pool = this;
  std::unique_lock lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front().job);
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      job = nullptr;  // release what the job holds before taking the lock again
      lock.lock();
      --running_;
      continue;
    }
    // Reached only with an empty queue, so jobs queued before Join still run.
    if (stopping_) return;
    ++sleeping_;
    wake_.wait(lock, [&] { return tickets_ > 0 || stopping_; });
    --sleeping_;
    if (tickets_ > 0) --tickets_;
  }
}

void WorkerPool::Watch() {
  std::unique_lock lock(mu_);
  auto last_busy = Clock::now();
  while (!stopping_) {
    auto now = Clock::now();
    if (!jobs_.empty() || running_ > 0) last_busy = now;
    if (jobs_.empty() && now - last_busy >= kWatchLinger) {
      watcher_asleep_ = true;
      watch_wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      watcher_asleep_ = false;
      last_busy = Clock::now();
      continue;
    }
    watch_wake_.wait_for(lock, patience_);
    if (!jobs_.empty() && Clock::now() - jobs_.front().since >= patience_) WakeOneLocked();
  }
}

}  // namespace orvell::http
