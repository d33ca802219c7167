#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cron/clock.h"
#include "cron/schedule.h"

namespace orvell::cron {

// One scheduled job.
class Job {
 public:
  Job(std::string id, Schedule schedule, std::function<void()> fn)
      : id_(std::move(id)), schedule_(std::move(schedule)), fn_(std::move(fn)) {}

  const std::string& id() const { return id_; }
  // The expression after macro expansion.
  const std::string& expression() const { return schedule_.expression(); }
  const Schedule& schedule() const { return schedule_; }
  const std::function<void()>& fn() const { return fn_; }

 private:
  std::string id_;
  Schedule schedule_;
  std::function<void()> fn_;
};

// Runs named jobs on cron expressions, examined once per tick (one minute by
// default, aligned to whole multiples of the interval). Each due job runs on
// a task of its own, so jobs may overlap each other and their next run.
class Cron {
 public:
  // `clock` must outlive the scheduler; null means the system clock.
  explicit Cron(const Clock* clock = nullptr);
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Parses `expression` and appends the job, replacing any job with the same id.
  Result<void> Add(std::string id, std::string_view expression, std::function<void()> fn);
  void Remove(std::string_view id);
  void RemoveAll();
  size_t Total() const;
  // A copy of the jobs in insertion order.
  std::vector<Job> Jobs() const;
  // The jobs for listing: ids beginning with "__kl" after all others, the
  // others by id in byte order.
  std::vector<Job> JobsForListing() const;
  // Starts the job with `id` now, on its own task; false when there is none.
  bool RunNow(std::string_view id);

  // Expressions are evaluated at UTC plus this offset (default 0).
  void SetTimezoneOffset(std::chrono::minutes offset);
  // A new tick interval; a running schedule restarts with it.
  void SetInterval(std::chrono::milliseconds interval);
  // (Re)starts the schedule.
  void Start();
  // Stops the schedule and waits until its runner has finished (running jobs continue).
  void Stop();
  bool HasStarted() const;

  // Starts every job due at `time` (what each tick does).
  void RunDue(Clock::TimePoint time);

  // Where failures inside jobs are reported (default: standard error).
  void SetPanicLog(std::function<void(std::string_view)> log);

  // Waits until no job task is running (tests and shutdown).
  void WaitForJobs();

 private:
  struct Tasks;  // counts running job tasks

  void Launch(std::function<void()> fn);
  void StartLocked();
  void StopLocked();
  Moment ToMoment(Clock::TimePoint time) const;

  const Clock* clock_;
  std::unique_ptr<Clock> own_clock_;
  std::shared_ptr<Tasks> tasks_;

  mutable std::shared_mutex mu_;  // jobs, zone, interval, panic log
  std::vector<Job> jobs_;
  std::chrono::minutes zone_offset_{0};
  std::chrono::milliseconds interval_ = std::chrono::minutes(1);
  std::function<void(std::string_view)> panic_log_;

  mutable std::mutex lifecycle_mu_;  // start, stop and interval changes
  std::shared_ptr<StopSignal> stop_;
  std::thread runner_;
};

}  // namespace orvell::cron
