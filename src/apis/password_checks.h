#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvell {

// The threads on which the auth routes run their bcrypt work (password and
// OTP checks, OTP hashing). One per usable core, so logins can use the
// whole machine, but below normal priority: while logins saturate the CPU,
// the other requests' threads still get the cores first and are not held
// up by the hashing.
class PasswordChecks {
 public:
  // `threads` 0: one per usable core.
  explicit PasswordChecks(unsigned threads = 0);
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Runs `job` on a pool thread and waits for it to finish.
  void Run(const std::function<void()>& job);

 private:
  struct Job {
    const std::function<void()>* fn;
    bool done = false;
  };
  void Work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvell
