/*
 * These tests cover cron expressions and the scheduler that runs jobs by them. Schedule::Parse
 * turns five segments or a macro into sets of allowed values, and IsDue checks a moment against
 * them. Cron keeps the jobs and starts them from its own ticking after Start, from RunDue with a
 * given time, or from RunNow by id. A started job may still be running when control returns, so
 * the tests call WaitForJobs before they read what jobs have counted or logged.
 */
#include "cron/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvell::cron {
namespace {

using namespace std::chrono_literals;

std::vector<int> Values(const auto& bits) {
  std::vector<int> values;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits.test(i)) values.push_back(static_cast<int>(i));
  }
  return values;
}

// A step counts from the start of its range, not from zero: "5-59/10" gives 5, 15 and so on up to
// 55.
TEST(Schedule, ParsesEveryAcceptedForm) {
  struct Case {
    std::string expression;
    std::vector<int> minutes;
    // expression() returns a macro in its five-segment form, and other input unchanged.
    std::string expanded;
  };
  const Case cases[] = {
      {"*/15 * * * *", {0, 15, 30, 45}, "*/15 * * * *"},
      {"5-59/10 * * * *", {5, 15, 25, 35, 45, 55}, "5-59/10 * * * *"},
      {"1,2,5-7 * * * *", {1, 2, 5, 6, 7}, "1,2,5-7 * * * *"},
      {"0 0 1 1 *", {0}, "0 0 1 1 *"},
      {"@yearly", {0}, "0 0 1 1 *"},
      {"@annually", {0}, "0 0 1 1 *"},
      {"@monthly", {0}, "0 0 1 * *"},
      {"@weekly", {0}, "0 0 * * 0"},
      {"@daily", {0}, "0 0 * * *"},
      {"@midnight", {0}, "0 0 * * *"},
      {"@hourly", {0}, "0 * * * *"},
      {"59 23 31 12 6", {59}, "59 23 31 12 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto schedule = Schedule::Parse(c.expression);
    ASSERT_TRUE(schedule) << schedule.error().message();
    EXPECT_EQ(Values(schedule->minutes()), c.minutes);
    EXPECT_EQ(schedule->expression(), c.expanded);
  }
  auto weekly = Schedule::Parse("@weekly");
  EXPECT_EQ(Values(weekly->weekdays()), std::vector<int>{0});
  // Days start at 1, so a wildcard sets 31 values and leaves index 0 unset.
  EXPECT_EQ(Values(Schedule::Parse("* * * * *")->days()).size(), 31u);
}

// Messages are compared whole. Segments are split at single spaces, so the doubled space in "*  *
// * * *" makes an empty sixth segment and fails the count. The bounds in a message depend on the
// segment and on what was read before: "10-5" has a valid minimum of 10, so the maximum must lie
// between 10 and 59. "1," fails on the empty item after the comma.
TEST(Schedule, RejectsMalformedExpressionsWithTheirMessages) {
  const std::string five = "invalid cron expression - must be a valid macro or to have exactly 5 space separated segments";
  struct Case {
    std::string expression, message;
  };
  const Case cases[] = {
      {"* * * *", five},
      {"*  * * * *", five},
      {"@every", five},
      {"", five},
      {"5/10 * * * *", "invalid segment step - step > 1 could be used only with the wildcard or range format"},
      {"* * * * 7", "invalid segment value - must be between the min and max of the segment"},
      {"60 * * * *", "invalid segment value - must be between the min and max of the segment"},
      {"* * 0 * *", "invalid segment value - must be between the min and max of the segment"},
      {"*/0 * * * *", "invalid segment step boundary - the step must be between 1 and the 59"},
      {"* */24 * * *", "invalid segment step boundary - the step must be between 1 and the 23"},
      {"*/1/2 * * * *", "invalid segment step format - must be in the format */n or 1-30/n"},
      {"70-80 * * * *", "invalid segment range minimum - must be between 0 and 59"},
      {"* * * 0-5 *", "invalid segment range minimum - must be between 1 and 12"},
      {"10-5 * * * *", "invalid segment range maximum - must be between 10 and 59"},
      {"1-2-3 * * * *", "invalid segment range format - the range must have 1 or 2 parts"},
      {"*/x * * * *", "strconv.Atoi: parsing \"x\": invalid syntax"},
      {"a * * * *", "strconv.Atoi: parsing \"a\": invalid syntax"},
      {"1, * * * *", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"99999999999 * * * *", "strconv.Atoi: parsing \"99999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    auto schedule = Schedule::Parse(c.expression);
    ASSERT_FALSE(schedule);
    EXPECT_EQ(schedule.error().message(), c.message);
  }
}

// The values are minute, hour, day, month and weekday, and each must match.
TEST(Schedule, AllFiveFieldsMustMatch) {
  auto schedule = Schedule::Parse("0 9 1 * 1");
  ASSERT_TRUE(schedule);
  // 2024-01-01 was a Monday; 2024-02-01 a Thursday; 2024-01-08 a Monday.
  EXPECT_TRUE(schedule->IsDue({0, 9, 1, 1, 1}));
  // Day 1 matches but weekday 4 does not. Classic cron would run here, since it accepts either one
  // when both day and weekday are restricted.
  EXPECT_FALSE(schedule->IsDue({0, 9, 1, 2, 4}));
  EXPECT_FALSE(schedule->IsDue({0, 9, 8, 1, 1}));
  EXPECT_FALSE(schedule->IsDue({1, 9, 1, 1, 1}));
}

// Adding "a" again removes the first entry and appends the new one, so a, b becomes b, a.
TEST(Cron, AddReplacesJobsWithTheSameIdAndMovesThemLast) {
  Cron cron;
  ASSERT_TRUE(cron.Add("a", "* * * * *", [] {}));
  ASSERT_TRUE(cron.Add("b", "@daily", [] {}));
  ASSERT_TRUE(cron.Add("a", "@hourly", [] {}));
  auto jobs = cron.Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id(), "b");
  EXPECT_EQ(jobs[1].id(), "a");
  EXPECT_EQ(jobs[1].expression(), "0 * * * *");

  // Neither failing call may store "c": after "b" is removed below, the total must be 1.
  EXPECT_EQ(cron.Add("c", "* * *", [] {}).error().message(),
            "failed to add new cron job: invalid cron expression - must be a valid macro or to have exactly 5 space separated segments");
  EXPECT_EQ(cron.Add("c", "* * * * *", nullptr).error().message(),
            "failed to add new cron job: fn must be non-nil function");
  cron.Remove("b");
  EXPECT_EQ(cron.Total(), 1u);
  cron.RemoveAll();
  EXPECT_EQ(cron.Total(), 0u);
}

// The ids with the __kl prefix go to the end and stay in the order they were added, B before A,
// while alpha comes before zeta although it was added later.
TEST(Cron, ListingPutsSystemJobsLast) {
  Cron cron;
  for (std::string id : {"__klB__", "zeta", "__klA__", "alpha"}) ASSERT_TRUE(cron.Add(id, "@daily", [] {}));
  std::vector<std::string> ids;
  for (const auto& job : cron.JobsForListing()) ids.push_back(job.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "zeta", "__klB__", "__klA__"}));
}

TEST(Cron, TicksOnWholeMinutesAndRunsDueJobs) {
  using std::chrono::sys_days;
  // 2024-01-01 (a Monday) 08:59:30 UTC.
  ManualClock clock(sys_days(std::chrono::year(2024) / 1 / 1) + 8h + 59min + 30s);
  // Cron keeps the address of the clock, so the clock is declared first and is destroyed last.
  Cron cron(&clock);
  std::atomic<int> every_minute{0}, at_nine{0}, at_ten{0};
  ASSERT_TRUE(cron.Add("every", "* * * * *", [&] { ++every_minute; }));
  ASSERT_TRUE(cron.Add("nine", "0 9 1 * 1", [&] { ++at_nine; }));
  ASSERT_TRUE(cron.Add("ten", "0 10 * * *", [&] { ++at_ten; }));
  cron.Start();
  EXPECT_TRUE(cron.HasStarted());

  // This is real time, while the manual clock stands still; it gives a job that starts too early
  // the chance to show up.
  std::this_thread::sleep_for(50ms);
  cron.WaitForJobs();
  EXPECT_EQ(every_minute, 0);  // nothing before the first whole minute

  clock.Advance(30s);  // 09:00:00
  // The tick happens on another thread, so the test polls for up to about one second (500 times 2
  // ms) and goes on as soon as the job has run.
  for (int i = 0; i < 500 && every_minute < 1; ++i) std::this_thread::sleep_for(2ms);
  cron.WaitForJobs();
  EXPECT_EQ(every_minute, 1);
  EXPECT_EQ(at_nine, 1);

  clock.Advance(60s);  // 09:01:00
  for (int i = 0; i < 500 && every_minute < 2; ++i) std::this_thread::sleep_for(2ms);
  cron.WaitForJobs();
  EXPECT_EQ(every_minute, 2);
  // At 09:01 the minute no longer matches "0 9 1 * 1", so the count stays at 1.
  EXPECT_EQ(at_nine, 1);
  EXPECT_EQ(at_ten, 0);

  // The jobs write to local counters that are destroyed before `cron`, so ticking has to end and
  // running jobs have to finish before the test returns.
  cron.Stop();
  EXPECT_FALSE(cron.HasStarted());
  clock.Advance(60s);
  std::this_thread::sleep_for(20ms);
  cron.WaitForJobs();
  EXPECT_EQ(every_minute, 2);
}

// The offset is added before the schedule is checked: 07:00 UTC plus two hours is 09:00, so the
// job is due. RunDue takes the time directly, and no Start is needed.
TEST(Cron, TimezoneOffsetShiftsTheDueCheck) {
  Cron cron;
  std::atomic<int> runs{0};
  ASSERT_TRUE(cron.Add("nine", "0 9 * * *", [&] { ++runs; }));
  cron.SetTimezoneOffset(std::chrono::hours(2));
  auto seven_utc = std::chrono::sys_days(std::chrono::year(2024) / 3 / 5) + 7h;
  cron.RunDue(seven_utc);
  cron.WaitForJobs();
  EXPECT_EQ(runs, 1);
}

TEST(Cron, RunNowAndFailingJobs) {
  Cron cron;
  std::vector<std::string> logged;
  std::mutex mu;
  cron.SetPanicLog([&](std::string_view message) {
    // The log callback can be called from a job's thread, so it locks before it appends.
    std::lock_guard lock(mu);
    logged.emplace_back(message);
  });
  std::atomic<int> runs{0};
  ASSERT_TRUE(cron.Add("ok", "@yearly", [&] { ++runs; }));
  ASSERT_TRUE(cron.Add("boom", "@yearly", [] { throw std::runtime_error("exploded"); }));
  EXPECT_TRUE(cron.RunNow("ok"));
  // The result says whether the id was found, not whether the job succeeded: "boom" throws and
  // still gives true. RunNow also ignores the schedule, so these yearly jobs run at once.
  EXPECT_TRUE(cron.RunNow("boom"));
  EXPECT_FALSE(cron.RunNow("missing"));
  cron.WaitForJobs();
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(logged.size(), 1u);
  // An exception from a job is caught and passed to the log callback with this prefix, so it does
  // not end the process.
  EXPECT_EQ(logged[0], "[FireAndForget] RECOVERED FROM PANIC: exploded");
}

}  // namespace
}  // namespace orvell::cron
