/*
 * Tests the hook chain, in which each handler decides whether the rest runs by calling Next on the
 * event. Most tests bind handlers made by Step, trigger the hook and compare the trace that the
 * handlers left in the event. Handlers passed to Trigger itself run after the bound ones, which is
 * why "final" closes so many traces. Later tests cover tagged views of a hook, use from several
 * threads, and the getters of AppHooks.
 */
#include "hook/hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hook/app_hooks.h"
#include "hook/tagged_hook.h"

namespace orvell {

// A test event tagged with its own list.
struct TestEvent : Event {
  std::vector<std::string> tags;
  std::vector<std::string> trace;
};

// No test calls this directly. It stands outside the unnamed namespace, beside TestEvent, where
// argument-dependent lookup finds it for that type.
std::vector<std::string> EventTags(const TestEvent& event) { return event.tags; }

namespace {

using Func = Hook<TestEvent>::Func;

// Makes a handler that records its name before it passes control on, so the trace shows the order
// of entry. The name is captured by value and outlives this call.
Func Step(std::string name) {
  return [name](TestEvent& e) -> Result<void> {
    e.trace.push_back(name);
    return e.Next();
  };
}

TEST(Hook, RunsByPriorityThenBindingOrder) {
  Hook<TestEvent> hook;
  hook.Bind({Step("a0"), "", 0});
  // Lower numbers run first, so -10 overtakes the earlier a0. The two handlers with priority 0
  // keep their binding order.
  hook.Bind({Step("b-10"), "", -10});
  hook.Bind({Step("c0"), "", 0});
  hook.Bind({Step("d5"), "", 5});
  TestEvent event;
  ASSERT_TRUE(hook.Trigger(event, {Step("final")}));
  EXPECT_EQ(event.trace, (std::vector<std::string>{"b-10", "a0", "c0", "d5", "final"}));
}

TEST(Hook, IdsAreGeneratedOrReplaceInPlace) {
  Hook<TestEvent> hook;
  std::string generated = hook.BindFunc(Step("x"));
  EXPECT_EQ(generated.size(), 20u);
  hook.Bind({Step("first"), "same", 0});
  hook.Bind({Step("other"), "", 0});
  // Binding under an id in use replaces the handler where it stands: "second" runs between "x" and
  // "other", and the count stays at 3.
  EXPECT_EQ(hook.Bind({Step("second"), "same", 0}), "same");
  EXPECT_EQ(hook.Length(), 3u);
  TestEvent event;
  ASSERT_TRUE(hook.Trigger(event));
  EXPECT_EQ(event.trace, (std::vector<std::string>{"x", "second", "other"}));

  // Unknown ids are ignored, so three handlers less the two known ones leave one.
  hook.Unbind({"same", generated, "missing"});
  EXPECT_EQ(hook.Length(), 1u);
  hook.UnbindAll();
  EXPECT_EQ(hook.Length(), 0u);
}

TEST(Hook, HandlerWithoutNextStopsTheChainWithItsResult) {
  Hook<TestEvent> hook;
  hook.BindFunc([](TestEvent& e) -> Result<void> {
    e.trace.push_back("stop");
    return Fail("stopped here");
  });
  // Reached only through Next, which the handler before it does not call; the one-off "final" is
  // cut off in the same way.
  hook.BindFunc(Step("never"));
  TestEvent event;
  auto result = hook.Trigger(event, {Step("final")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "stopped here");
  EXPECT_EQ(event.trace, (std::vector<std::string>{"stop"}));
}

TEST(Hook, ErrorsTravelBackThroughNext) {
  Hook<TestEvent> hook;
  hook.BindFunc([](TestEvent& e) -> Result<void> {
    // Code after Next runs on the way back, when the later handlers and the action have finished,
    // and sees their result.
    auto result = e.Next();
    e.trace.push_back(result ? "after ok" : "after " + result.error().message());
    return result;
  });
  TestEvent event;
  auto result = hook.Trigger(event, {[](TestEvent&) -> Result<void> { return Fail("action failed"); }});
  ASSERT_FALSE(result);
  EXPECT_EQ(event.trace, (std::vector<std::string>{"after action failed"}));
}

TEST(Hook, SecondNextAfterTheChainRunsNothing) {
  Hook<TestEvent> hook;
  hook.BindFunc([](TestEvent& e) -> Result<void> {
    if (auto ok = e.Next(); !ok) return ok;
    // The first Next has already run the whole rest of the chain, so this one finds nothing left
    // and returns success. Each name therefore appears once in the trace.
    return e.Next();
  });
  hook.BindFunc(Step("second"));
  TestEvent event;
  ASSERT_TRUE(hook.Trigger(event, {Step("final")}));
  EXPECT_EQ(event.trace, (std::vector<std::string>{"second", "final"}));
  // Outside a trigger Next does nothing either.
  EXPECT_TRUE(event.Next());
}

TEST(Hook, NoHandlersRunsOnlyTheOneOffs) {
  Hook<TestEvent> hook;
  TestEvent event;
  ASSERT_TRUE(hook.Trigger(event, {Step("one"), Step("two")}));
  EXPECT_EQ(event.trace, (std::vector<std::string>{"one", "two"}));
}

TEST(Hook, HandlersMayBindDuringATrigger) {
  Hook<TestEvent> hook;
  hook.BindFunc([&hook](TestEvent& e) -> Result<void> {
    // A trigger works with the handlers bound when it began: "late" counts in Length afterwards
    // but is not in this trace. The call also must not block on the hook that is running.
    hook.BindFunc(Step("late"));
    e.trace.push_back("binder");
    return e.Next();
  });
  TestEvent event;
  ASSERT_TRUE(hook.Trigger(event));
  EXPECT_EQ(event.trace, (std::vector<std::string>{"binder"}));
  EXPECT_EQ(hook.Length(), 2u);
}

TEST(Hook, CopiedEventsDoNotShareTheChain) {
  Hook<TestEvent> hook;
  TestEvent copy;
  hook.BindFunc([&copy](TestEvent& e) -> Result<void> {
    // Copied in the middle of the chain, before "final" has run. The copy takes no part in the
    // chain, so its Next runs nothing and its trace stays empty.
    copy = e;
    return e.Next();
  });
  TestEvent event;
  ASSERT_TRUE(hook.Trigger(event, {Step("final")}));
  EXPECT_EQ(event.trace, (std::vector<std::string>{"final"}));
  EXPECT_TRUE(copy.Next());
  EXPECT_TRUE(copy.trace.empty());
}

TEST(TaggedHook, FiltersByTags) {
  Hook<TestEvent> hook;
  TaggedHook<TestEvent> posts(hook, {"posts"});
  // An empty tag list matches any event, even one without tags.
  TaggedHook<TestEvent> any(hook, {});
  posts.BindFunc(Step("posts"));
  any.BindFunc(Step("any"));
  EXPECT_EQ(hook.Length(), 2u);
  EXPECT_TRUE(posts.CanTriggerOn({"x", "posts"}));
  EXPECT_FALSE(posts.CanTriggerOn({"users"}));
  EXPECT_TRUE(any.CanTriggerOn({}));

  TestEvent users;
  users.tags = {"users", "id1"};
  // The handler for posts is passed over, but the chain goes on to the next one.
  ASSERT_TRUE(hook.Trigger(users, {Step("final")}));
  EXPECT_EQ(users.trace, (std::vector<std::string>{"any", "final"}));

  TestEvent post;
  post.tags = {"posts", "id2"};
  // Triggering through the tagged view runs the whole underlying hook, so the handler of the other
  // view runs too.
  ASSERT_TRUE(posts.Trigger(post, {Step("final")}));
  EXPECT_EQ(post.trace, (std::vector<std::string>{"posts", "any", "final"}));
}

TEST(Hook, ConcurrentBindUnbindAndTrigger) {
  Hook<TestEvent> hook;
  // Priority -1 keeps this handler ahead of the writers' ones, whose priorities are 0 to 2, so
  // each trace must begin with it whatever is bound meanwhile.
  hook.Bind({Step("fixed"), "fixed", -1});
  std::atomic<bool> stop = false;
  std::atomic<int> triggers = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        TestEvent event;
        ASSERT_TRUE(hook.Trigger(event, {Step("final")}));
        ASSERT_GE(event.trace.size(), 2u);
        ASSERT_EQ(event.trace.front(), "fixed");
        ASSERT_EQ(event.trace.back(), "final");
        ++triggers;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string id = hook.Bind({Step("tmp"), "tmp" + std::to_string(t) + "_" + std::to_string(i % 10), i % 3});
        // Ten is even, so i and i % 10 are both even or both odd: ids ending in an even digit are
        // unbound after each bind, while the five odd ones stay bound.
        if (i % 2 == 0) hook.Unbind(id);
      }
    });
  }
  // Threads 3 and 4 are the writers. They finish first, so that the readers trigger throughout the
  // changes; the readers loop until stop is set.
  threads[3].join();
  threads[4].join();
  stop = true;
  for (int t = 0; t < 3; ++t) threads[t].join();
  EXPECT_GT(triggers.load(), 0);
  // Ten ids per writer, of which the even-indexed bind was unbound last.
  EXPECT_EQ(hook.Length(), 1u + 2u * 5u);
}

TEST(AppHooks, GettersReachTheSameHook) {
  AppHooks hooks;
  hooks.OnTerminate().BindFunc([](TerminateEvent& e) { return e.Next(); });
  // A second call of the getter sees the handler bound through the first, so the binding lives in
  // the hook and not in the returned object.
  EXPECT_EQ(hooks.OnTerminate().Length(), 1u);
  EXPECT_EQ(hooks.OnModelCreate({"posts"}).Length(), 0u);
  EXPECT_EQ(hooks.OnModelCreate().tags().size(), 0u);
  EXPECT_EQ(hooks.OnBootstrap().Length(), 0u);
}

}  // namespace
}  // namespace orvell
