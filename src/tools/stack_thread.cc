#include "tools/stack_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace orvell {

struct StackThread::State {
  std::function<void()> body;
  pthread_t thread{};
  bool joinable = false;
};

namespace {

void* RunBody(void* arg) {
  auto* state = static_cast<StackThread::State*>(arg);
  try {
    state->body();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

StackThread::StackThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<StackThread>> StackThread::Start(size_t stack_bytes, std::function<void()> body) {
  // Whole pages, at least the system minimum.
  long page = sysconf(_SC_PAGESIZE);
  size_t unit = page > 0 ? static_cast<size_t>(page) : 16384;
  if (stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) stack_bytes = PTHREAD_STACK_MIN;
  if (stack_bytes > std::numeric_limits<size_t>::max() - unit) return Fail("thread stack size too large");
  stack_bytes = (stack_bytes + unit - 1) / unit * unit;

  auto state = std::make_unique<State>();
  state->body = std::move(body);
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Fail(std::string("thread attributes: ") + std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&state->thread, &attr, RunBody, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return Fail(std::string("start thread: ") + std::strerror(rc));
  state->joinable = true;
  return std::unique_ptr<StackThread>(new StackThread(std::move(state)));
}

void StackThread::Join() {
  if (!state_->joinable) return;
  pthread_join(state_->thread, nullptr);
  state_->joinable = false;
}

StackThread::~StackThread() { Join(); }

}  // namespace orvell
