/*
 * Runs jobs on cron schedules: one runner thread wakes at multiples of the interval, turns the
 * time into calendar fields and starts each due job on its own detached thread. lifecycle_mu_
 * orders starting and stopping, while mu_ guards the job list and settings and is taken second
 * when both are needed. The runner takes mu_ itself, so mu_ must not be held while the runner is
 * joined. Running jobs are counted, which lets the destructor stop the ticks first and then wait
 * for them.
 */
#include "cron/cron.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>

namespace orvell::cron {

// Held through a shared pointer that each job thread copies, so the mutex outlives the Cron if a
// thread is still releasing it when the destructor's wait returns.
struct Cron::Tasks {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
};

// A clock passed in is only borrowed and must outlive this object; with null, a SystemClock is
// created and owned.
Cron::Cron(const Clock* clock) : clock_(clock), tasks_(std::make_shared<Tasks>()) {
  if (clock_ == nullptr) {
    own_clock_ = std::make_unique<SystemClock>();
    clock_ = own_clock_.get();
  }
  panic_log_ = [](std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  };
}

Cron::~Cron() {
  Stop();
  WaitForJobs();
}

Result<void> Cron::Add(std::string id, std::string_view expression, std::function<void()> fn) {
  if (!fn) return Fail("failed to add new cron job: fn must be non-nil function");
  // Parsed before anything is erased, so a bad expression leaves an existing job with the same id
  // in place.
  auto schedule = Schedule::Parse(expression);
  if (!schedule) return Fail(schedule.error().Wrap("failed to add new cron job"));
  std::unique_lock lock(mu_);
  std::erase_if(jobs_, [&](const Job& job) { return job.id() == id; });
  jobs_.emplace_back(std::move(id), std::move(*schedule), std::move(fn));
  return {};
}

void Cron::Remove(std::string_view id) {
  std::unique_lock lock(mu_);
  std::erase_if(jobs_, [&](const Job& job) { return job.id() == id; });
}

void Cron::RemoveAll() {
  std::unique_lock lock(mu_);
  jobs_.clear();
}

size_t Cron::Total() const {
  std::shared_lock lock(mu_);
  return jobs_.size();
}

std::vector<Job> Cron::Jobs() const {
  std::shared_lock lock(mu_);
  return jobs_;
}

std::vector<Job> Cron::JobsForListing() const {
  std::vector<Job> jobs = Jobs();
  auto system = [](const Job& job) { return job.id().starts_with("__kl"); };
  // Ids b, __klx, a come out as a, b, __klx: the prefixed jobs go last and keep the order they
  // were added in.
  auto middle = std::stable_partition(jobs.begin(), jobs.end(), [&](const Job& job) { return !system(job); });
  std::stable_sort(jobs.begin(), middle, [](const Job& a, const Job& b) { return a.id() < b.id(); });
  return jobs;
}

bool Cron::RunNow(std::string_view id) {
  std::function<void()> fn;
  {
    std::shared_lock lock(mu_);
    for (const auto& job : jobs_) {
      if (job.id() == id) fn = job.fn();
    }
  }
  if (!fn) return false;
  Launch(std::move(fn));
  return true;
}

void Cron::SetTimezoneOffset(std::chrono::minutes offset) {
  std::unique_lock lock(mu_);
  zone_offset_ = offset;
}

void Cron::SetPanicLog(std::function<void(std::string_view)> log) {
  std::unique_lock lock(mu_);
  panic_log_ = std::move(log);
}

void Cron::SetInterval(std::chrono::milliseconds interval) {
  // The tick computation divides by the interval, so zero must not get through.
  if (interval.count() <= 0) return;
  std::lock_guard lifecycle(lifecycle_mu_);
  {
    std::unique_lock lock(mu_);
    interval_ = interval;
  }
  // The runner took its interval when it started, so only a restart applies the new one.
  if (runner_.joinable()) {
    StopLocked();
    StartLocked();
  }
}

void Cron::Start() {
  std::lock_guard lifecycle(lifecycle_mu_);
  StopLocked();
  StartLocked();
}

void Cron::StartLocked() {
  std::chrono::system_clock::duration interval;
  {
    std::shared_lock lock(mu_);
    interval = std::chrono::duration_cast<std::chrono::system_clock::duration>(interval_);
  }
  stop_ = std::make_shared<StopSignal>();
  runner_ = std::thread([this, stop = stop_, interval] {
    // The first tick falls on the next whole multiple of the interval.
    auto aligned = [&](Clock::TimePoint now) {
      auto since_epoch = now.time_since_epoch();
      // The result lies strictly after now: with an interval of 60 s, 125 s gives 185 / 60 = 3 and
      // thus 180 s, and exactly 120 s also gives 180 s.
      return Clock::TimePoint(((since_epoch + interval) / interval) * interval);
    };
    Clock::TimePoint next = aligned(clock_->Now());
    while (clock_->SleepUntil(next, *stop)) {
      Clock::TimePoint now = clock_->Now();
      RunDue(now);
      // If the tick for 180 s is handled at 305 s, next becomes 240 s, which is already past, and
      // is then set to 360 s.
      next += interval;
      // After a long pause (a suspended machine) skip the missed ticks.
      if (now >= next) next = aligned(now);
    }
  });
}

void Cron::StopLocked() {
  if (stop_) stop_->Stop();
  if (runner_.joinable()) runner_.join();
  stop_.reset();
}

void Cron::Stop() {
  std::lock_guard lifecycle(lifecycle_mu_);
  StopLocked();
}

bool Cron::HasStarted() const {
  std::lock_guard lifecycle(lifecycle_mu_);
  return runner_.joinable();
}

Moment Cron::ToMoment(Clock::TimePoint time) const {
  std::chrono::minutes offset;
  {
    std::shared_lock lock(mu_);
    offset = zone_offset_;
  }
  // The offset is added before the split, so the date moves too: 23:30 UTC with 120 minutes
  // becomes 01:30 of the next day.
  auto local = std::chrono::floor<std::chrono::minutes>(time + offset);
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day date(day);
  std::chrono::hh_mm_ss clock_time(local - day);
  Moment moment;
  moment.minute = static_cast<int>(clock_time.minutes().count());
  moment.hour = static_cast<int>(clock_time.hours().count());
  moment.day = static_cast<int>(static_cast<unsigned>(date.day()));
  moment.month = static_cast<int>(static_cast<unsigned>(date.month()));
  moment.weekday = static_cast<int>(std::chrono::weekday(day).c_encoding());
  return moment;
}

void Cron::RunDue(Clock::TimePoint time) {
  Moment moment = ToMoment(time);
  std::vector<std::function<void()>> due;
  {
    std::shared_lock lock(mu_);
    for (const auto& job : jobs_) {
      if (job.schedule().IsDue(moment)) due.push_back(job.fn());
    }
  }
  // Launched after the lock is released, because Launch locks mu_ itself and one thread must not
  // lock it twice.
  for (auto& fn : due) Launch(std::move(fn));
}

void Cron::Launch(std::function<void()> fn) {
  std::function<void(std::string_view)> log;
  {
    std::shared_lock lock(mu_);
    log = panic_log_;
  }
  {
    std::lock_guard lock(tasks_->mu);
    // Counted before the thread exists, so a wait that begins right after this call already sees
    // the job.
    ++tasks_->running;
  }
  std::thread([tasks = tasks_, fn = std::move(fn), log = std::move(log)] {
    try {
      fn();
    } catch (const std::exception& e) {
      if (log) log(fmt::format("[FireAndForget] RECOVERED FROM PANIC: {}", e.what()));
    } catch (...) {
      if (log) log("[FireAndForget] RECOVERED FROM PANIC: unknown exception");
    }
    std::lock_guard lock(tasks->mu);
    if (--tasks->running == 0) tasks->idle.notify_all();
  }).detach();
}

void Cron::WaitForJobs() {
  std::unique_lock lock(tasks_->mu);
  tasks_->idle.wait(lock, [&] { return tasks_->running == 0; });
}

}  // namespace orvell::cron
