/*
 * Runs a callable on a detached thread and turns an exception that escapes it into a logged
 * report. Nothing joins the thread, so a caller that must wait for it does so through the group.
 */
#include "tools/fire_and_forget.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace orvell {
namespace {

constexpr size_t kMaxStackBytes = 2048;

std::string StackTrace() {
  void* frames[64];
  int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  std::string trace;
  // The size is tested before each append, so the last symbol may overshoot the limit and is cut
  // below.
  for (int i = 0; symbols != nullptr && i < count && trace.size() < kMaxStackBytes; ++i) {
    trace += symbols[i];
    trace += '\n';
  }
  // backtrace_symbols puts the array and its strings in one allocation, so a single free releases
  // both.
  std::free(symbols);
  if (trace.size() > kMaxStackBytes) trace.resize(kMaxStackBytes);
  return trace;
}

void Report(const TaskLogSink& log, std::string_view what) {
  std::string line = "[FireAndForget] RECOVERED FROM PANIC: ";
  line += what;
  std::string trace = StackTrace();
  if (log) {
    log(line);
    log(trace);
  } else {
    std::fprintf(stderr, "%s\n%s", line.c_str(), trace.c_str());
  }
}

}  // namespace

void FireAndForget(std::function<void()> fn, WaitGroup* group, TaskLogSink log) {
  // Counted before the thread starts; otherwise a Wait right after this call could find zero and
  // return too early.
  if (group != nullptr) group->Add(1);
  std::thread([fn = std::move(fn), group, log = std::move(log)] {
    try {
      fn();
    } catch (const std::exception& e) {
      Report(log, e.what());
    } catch (...) {
      Report(log, "unknown exception");
    }
    if (group != nullptr) group->Done();
  }).detach();
}

}  // namespace orvell
