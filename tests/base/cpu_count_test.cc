/*
 * Checks how a CPU quota line is turned into a CPU count, and that the usable count follows the
 * affinity mask of the calling thread.
 */
#include "base/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace orvell {
namespace {

TEST(CpuCountTest, ReadsTheQuotaOfCpuMax) {
  struct Case {
    const char* text;
    std::optional<unsigned> cpus;
  };
  // A quota is divided by its period and rounded up: 150000 / 100000 is 1.5 and gives 2, 50000 /
  // 100000 gives 1. "max", an empty or non-numeric quota and a zero on either side give no count.
  for (const Case& c : {Case{"max 100000\n", std::nullopt}, Case{"200000 100000\n", 2u}, Case{"150000 100000", 2u},
                        Case{"50000 100000\n", 1u}, Case{"", std::nullopt}, Case{"abc 100000", std::nullopt},
                        Case{"100000 0", std::nullopt}, Case{"0 100000", std::nullopt}}) {
    EXPECT_EQ(CpuQuotaFromCpuMax(c.text), c.cpus) << c.text;
  }
}

TEST(CpuCountTest, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  unsigned all = UsableCpuCount();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
  // Pinned to one CPU (on a thread of its own, so the test's mask stays).
  std::thread pinned([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCpuCount(), 1u);
  });
  pinned.join();
}

}  // namespace
}  // namespace orvell
