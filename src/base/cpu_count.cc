/*
 * Works out how many CPUs the process can use by starting from the hardware count, replacing it
 * with the affinity mask's count and then lowering it to the cgroup quota. Each source that cannot
 * be read is skipped and leaves the previous figure in place.
 */
#include "base/cpu_count.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace orvell {
namespace {

#ifdef __linux__
// The cgroup v2 directory of this process ("0::/path" in /proc/self/cgroup).
std::optional<std::string> OwnCgroupDir() {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    // Dropping the three characters of "0::" keeps the leading slash: "0::/a/b" gives
    // "/sys/fs/cgroup/a/b".
    if (line.starts_with("0::")) return "/sys/fs/cgroup" + line.substr(3);
  }
  return std::nullopt;
}

std::optional<unsigned> CgroupQuota() {
  auto dir = OwnCgroupDir();
  if (!dir) return std::nullopt;
  // A quota anywhere up the tree limits this process: take the lowest.
  std::optional<unsigned> lowest;
  std::string path = *dir;
  for (;;) {
    // A level without a readable cpu.max sets no limit, and the walk goes on to its parent.
    std::ifstream file(path + "/cpu.max");
    if (file) {
      std::stringstream text;
      text << file.rdbuf();
      if (auto quota = CpuQuotaFromCpuMax(text.str()); quota && (!lowest || *quota < *lowest)) lowest = quota;
    }
    // Tested after the read, so the mount root is examined too before the loop ends.
    if (path.size() <= std::string_view("/sys/fs/cgroup").size()) break;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path.resize(slash);
  }
  return lowest;
}
#endif

}  // namespace

std::optional<unsigned> CpuQuotaFromCpuMax(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view quota_text = text.substr(0, space);
  std::string_view period_text = text.substr(space + 1);
  if (quota_text == "max") return std::nullopt;
  unsigned long long quota = 0;
  unsigned long long period = 0;
  auto q = std::from_chars(quota_text.data(), quota_text.data() + quota_text.size(), quota);
  auto p = std::from_chars(period_text.data(), period_text.data() + period_text.size(), period);
  // The end pointers must reach the end of each part, which rejects trailing characters such as
  // "100000x"; a zero period would divide by zero below.
  if (q.ec != std::errc() || p.ec != std::errc() || q.ptr != quota_text.data() + quota_text.size() ||
      p.ptr != period_text.data() + period_text.size() || quota == 0 || period == 0) {
    return std::nullopt;
  }
  // 150000 over 100000 gives 249999 / 100000 = 2, and half a CPU gives 1.
  unsigned long long cpus = (quota + period - 1) / period;
  // Capped before the cast so that a huge quota is not truncated to a small number.
  return static_cast<unsigned>(cpus > 4096 ? 4096 : cpus);
}

unsigned UsableCpuCount() {
  unsigned count = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int in_mask = CPU_COUNT(&set);
    if (in_mask > 0) count = static_cast<unsigned>(in_mask);
  }
  if (auto quota = CgroupQuota(); quota && *quota < count) count = *quota;
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  return count == 0 ? 1 : count;
}

}  // namespace orvell
