#pragma once

#include <optional>
#include <string_view>

namespace orvell {

// The number of CPUs this process may keep busy: the CPUs of its affinity
// mask (a container's cpuset, taskset), lowered to the cgroup CPU quota
// ("cpu.max", rounded up) when one is set; the machine's count where neither
// can be read (and on macOS). At least 1.
unsigned UsableCpuCount();

// The CPUs a cgroup v2 "cpu.max" text ("max 100000", "150000 100000")
// allows, rounded up; none when it sets no quota or cannot be read.
std::optional<unsigned> CpuQuotaFromCpuMax(std::string_view text);

}  // namespace orvell
