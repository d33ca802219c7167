#include "jsvm/pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvell::jsvm {
namespace {

// Counts the interpreters made, so reuse is visible.
struct CountingFactory {
  int made = 0;
  InterpreterPool::Factory factory() {
    return [this] {
      ++made;
      return std::make_unique<ScriptVm>(NewInterpreter());
    };
  }
};

TEST(InterpreterPoolTest, SlotsStayWithTheirThreadAndNestedRunsGetTheirOwn) {
  CountingFactory counter;
  InterpreterPool pool(2, counter.factory());
  ScriptVm* first = nullptr;
  {
    auto lease = pool.Acquire();
    first = &lease.vm();
    auto nested = pool.Acquire();  // the thread's own is busy: another slot
    EXPECT_NE(&nested.vm(), first);
    auto deeper = pool.Acquire();  // no slot left: a private one
    EXPECT_NE(&deeper.vm(), first);
  }
  EXPECT_EQ(counter.made, 3);
  {
    auto again = pool.Acquire();  // reused, not made again
    EXPECT_EQ(&again.vm(), first);
  }
  EXPECT_EQ(counter.made, 3);
  // Both slots belong to this thread now: another thread gets private ones.
  std::thread other([&] {
    auto lease = pool.Acquire();
    EXPECT_NE(&lease.vm(), first);
  });
  other.join();
  EXPECT_EQ(counter.made, 4);
}

TEST(InterpreterPoolTest, AnEmptyPoolMakesOnePerRun) {
  CountingFactory counter;
  InterpreterPool pool(0, counter.factory());
  for (int i = 0; i < 3; ++i) pool.Acquire();
  EXPECT_EQ(counter.made, 3);
}

}  // namespace
}  // namespace orvell::jsvm
