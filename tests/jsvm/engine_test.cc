/*
 * Drives the script interpreter directly, without a server. Tests create an interpreter, evaluate
 * source text and look at the result, which holds either a JSON value with a flag for promises or
 * an error with a message and extra members. C++ functions are registered by name with SetNative
 * before a script reaches them through __native. State set in an interpreter may be seen by its
 * later evaluations, which the syntax test depends on.
 */
#include "jsvm/engine.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

TEST(JsvmEngine, CompletionValueComesBackAsJson) {
  auto vm = NewInterpreter();
  // The parentheses make this an object expression; without them the brace would open a block.
  auto done = vm->Evaluate("({a: 1, b: [true, 'x']})", "test.js");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->value, json::parse(R"({"a":1,"b":[true,"x"]})"));
  EXPECT_FALSE(done->was_promise);
}

TEST(JsvmEngine, FailuresCarryMessageAndMembers) {
  struct Case {
    const char* source;
    const char* message;
  };
  // An error object that is merely the final value counts as a failure too, and so does a promise
  // that nothing can settle. All cases share one interpreter, so it must stay usable after each
  // failure.
  const std::vector<Case> cases = {
      {"throw new Error('boom')", "boom"},
      {"throw 'plain text'", "plain text"},
      {"new TypeError('returned')", "returned"},
      {"Promise.reject('not an error object')", "not an error object"},
      {"(async () => { throw new Error('async boom') })()", "async boom"},
      {"new Promise(() => {})", "the handler's promise was still pending when the handler returned"},
      {"undefinedName + 1", "Can't find variable: undefinedName"},
  };
  auto vm = NewInterpreter();
  for (const auto& c : cases) {
    auto done = vm->Evaluate(c.source, "test.js");
    ASSERT_FALSE(done) << c.source;
    EXPECT_EQ(done.error().message, c.message) << c.source;
  }
  auto thrown = vm->Evaluate("const e = new Error('x'); e.status = 418; e.data = {k: 'v'}; throw e", "test.js");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().members.at("status"), 418);
  EXPECT_EQ(thrown.error().members.at("data"), json::parse(R"({"k":"v"})"));
}

TEST(JsvmEngine, FulfilledPromiseGivesItsValueAfterJobsRan) {
  auto vm = NewInterpreter();
  // The value goes from 1 to 2 to {v: 2}, so both queued callbacks must run before the result is
  // read.
  auto done = vm->Evaluate("Promise.resolve(1).then(v => v + 1).then(v => ({v}))", "test.js");
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->was_promise);
  EXPECT_EQ(done->value, json::parse(R"({"v":2})"));
}

TEST(JsvmEngine, NativeFunctionsTakeAndGiveJson) {
  auto vm = NewInterpreter();
  vm->SetNative("sum", [](const json::array& args) -> ScriptResult<json::value> {
    int64_t total = 0;
    for (const auto& arg : args) total += arg.to_number<int64_t>();
    return json::value(total);
  });
  vm->SetNative("fail", [](const json::array&) -> ScriptResult<json::value> {
    return std::unexpected(ScriptException{"native failure", {{"code", 7}}});
  });
  auto done = vm->Evaluate("__native('sum', 1, 2, 3)", "test.js");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->value, 6);
  // The value of a try statement is that of the block that ran last, here the array in the catch
  // block.
  auto caught = vm->Evaluate("try { __native('fail') } catch (e) { [e instanceof Error, e.message, e.code] }", "t.js");
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->value, json::parse(R"([true,"native failure",7])"));
  auto unknown = vm->Evaluate("__native('nope')", "test.js");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown native function nope");
  // A fraction where the native reads an integer makes the JSON library
  // throw; the exception becomes a script error instead of ending the process.
  auto fraction = vm->Evaluate("try { __native('sum', 1.5) } catch (e) { e.message.startsWith('sum: ') }", "t.js");
  ASSERT_TRUE(fraction) << fraction.error().message;
  EXPECT_EQ(fraction->value, true);
}

TEST(JsvmEngine, SyntaxCheckDoesNotRun) {
  auto vm = NewInterpreter();
  EXPECT_TRUE(vm->CheckSyntax("globalThis.ran = true", "ok.js"));
  // Asked of the same interpreter, so a check that ran the source would have left the property
  // set.
  auto ran = vm->Evaluate("globalThis.ran === undefined", "t.js");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->value, true);
  EXPECT_FALSE(vm->CheckSyntax("function (", "bad.js"));
}

TEST(JsvmEngine, InterpretersRunOnThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized beforehand, so each thread writes only its own element and nothing is reallocated. A
  // failed evaluation leaves 0.
  std::vector<int64_t> results(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &results] {
      auto vm = NewInterpreter();
      auto done = vm->Evaluate("let s = 0; for (let k = 0; k < 100000; k++) s += k; s + " + std::to_string(i), "t.js");
      if (done) results[i] = done->value.to_number<int64_t>();
    });
  }
  for (auto& t : threads) t.join();
  // The numbers 0 to 99999 add up to 100000 * 99999 / 2 = 4999950000, which needs 64 bits.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], 4999950000LL + i);
}

}  // namespace
}  // namespace orvell::jsvm
