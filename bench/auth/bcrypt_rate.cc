// Checks of one bcrypt hash per second, as a password login makes them, on
// a number of threads.
// Usage: orvell-bcrypt-rate [threads (default: usable cores)] [seconds (default 5)] [cost (default 10)]
// Prints "bcrypt cost C: R checks/s on T threads".

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/cpu_count.h"
#include "collections/fields/bcrypt.h"

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : orvell::UsableCpuCount();
  double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  int cost = argc > 3 ? std::atoi(argv[3]) : 10;
  if (threads == 0 || seconds <= 0 || cost < 4 || cost > 31) {
    std::fprintf(stderr, "usage: %s [threads] [seconds] [cost]\n", argv[0]);
    return 2;
  }
  auto hash = orvell::collections::bcrypt::Hash("bench-password-1", cost);
  if (!hash) {
    std::fprintf(stderr, "hash: %s\n", hash.error().message().c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<long> checks{0};
  std::vector<std::thread> workers;
  auto start = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      long mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        (void)orvell::collections::bcrypt::Matches(*hash, "bench-password-1");
        ++mine;
      }
      checks += mine;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& worker : workers) worker.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bcrypt cost %d: %.1f checks/s on %u threads\n", cost, static_cast<double>(checks) / elapsed, threads);
  return 0;
}
