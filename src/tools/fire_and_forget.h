#pragma once

#include <functional>
#include <string_view>

#include "tools/wait_group.h"

namespace orvell {

// Receives the lines a failed background task reports.
using TaskLogSink = std::function<void(std::string_view line)>;

// Runs `fn` on a task of its own beside the caller. `group`, when given, is
// incremented now and decremented when the task ends. An exception escaping
// `fn` is caught: the task reports "[FireAndForget] RECOVERED FROM PANIC: "
// with the exception's text, then the current stack trace (at most 2048
// bytes), through `log` (standard error when empty), and ends normally.
// Whatever `fn` captures is owned by the task from now on.
void FireAndForget(std::function<void()> fn, WaitGroup* group = nullptr, TaskLogSink log = {});

}  // namespace orvell
