#include "apis/password_checks.h"

#if defined(__APPLE__)
#include <pthread.h>
#include <pthread/qos.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "base/cpu_count.h"
#include "httpserver/worker_pool.h"

namespace orvell {

namespace {

// Lowers the calling thread below the request threads; a failure leaves it
// at normal priority, which only costs the other requests some speed.
void LowerThisThread() {
#if defined(__APPLE__)
  (void)pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#else
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

PasswordChecks::PasswordChecks(unsigned threads) {
  if (threads == 0) threads = UsableCpuCount();
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

PasswordChecks::~PasswordChecks() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void PasswordChecks::Run(const std::function<void()>& job) {
  Job entry{&job};
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    job();
    return;
  }
  jobs_.push_back(&entry);
  wake_.notify_one();
  // The request's thread only waits now: the server may give its core to
  // other requests.
  http::ScopedBlocking blocking;
  finished_.wait(lock, [&entry] { return entry.done; });
}

void PasswordChecks::Work() {
  LowerThisThread();
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and everything queued ran
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    try {
      (*job->fn)();
    } catch (...) {
      // The job's own code reports through its captures; nothing may end
      // the pool thread.
    }
    lock.lock();
    job->done = true;
    finished_.notify_all();
  }
}

}  // namespace orvell
