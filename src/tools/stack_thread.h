#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"

namespace orvell {

// A thread with a stack of a chosen size, for work whose depth is known
// (std::thread takes the system default, only 512 KiB for secondary threads
// on macOS). The body must not throw; an exception escaping it is dropped.
// Destroying the object joins the thread.
class StackThread {
 public:
  // Starts `body` on a new thread whose stack holds at least `stack_bytes`.
  static Result<std::unique_ptr<StackThread>> Start(size_t stack_bytes, std::function<void()> body);
  ~StackThread();
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // Waits for the body to return; later calls return at once.
  void Join();

  struct State;

 private:
  explicit StackThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvell
