/*
 * Drives a ScriptVm through its engine with small scripts and checks what crosses the border
 * between script and native code. Enter makes a RunContext current, natives look it up through
 * RunFor, and Enter(nullptr) ends the run. Errors travel the other way: a native throws through
 * the vm, the script may catch and rethrow, and Normalize turns the engine's error back into an
 * Error. Contexts are lent by address, so a run has to end before its context goes out of scope.
 */
#include "jsvm/script_vm.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cerrno>

#include "jsvm/prelude.h"
#include "jsvm/runtime.h"
#include "router/api_error.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

// Loads the prelude into a bare interpreter and adds two natives, which scripts reach through
// __native. They capture the fixture, which owns the vm and so outlives them.
class ScriptVmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vm_.engine().Evaluate("globalThis.__hooks = '/tmp'", "setup.js"));
    auto loaded = InstallPrelude(vm_.engine(), true, "prelude.js");
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Gives back the token of the run that its argument belongs to, or passes on RunFor's refusal.
    // Without an argument it asks with null.
    vm_.engine().SetNative("probe", [this](const json::array& args) -> ScriptResult<json::value> {
      auto run = vm_.RunFor(args.empty() ? json::value() : args[0]);
      if (!run) return std::unexpected(run.error());
      return json::value((*run)->token);
    });
    // Fails with a wrapped ENOENT, so tests can see whether the code survives both the wrapping
    // and the trip through script.
    vm_.engine().SetNative("missing", [this](const json::array&) -> ScriptResult<json::value> {
      return std::unexpected(vm_.Throw(Error::FromErrno(ENOENT).Wrap("open x")));
    });
  }

  ScriptVm vm_{NewInterpreter()};
};

// A lazy piece runs once, on the first touch of any of its globals; one it
// never defines reads as undefined instead of recursing.
TEST_F(ScriptVmTest, LazyPiecesRunOnceOnFirstUse) {
  int loads = 0;
  // Stands in for the loader of prelude pieces: it returns source text, and running that text
  // defines the globals. Counting the calls shows when a piece is fetched.
  vm_.engine().SetNative("prelude.part", [&loads](const json::array&) -> ScriptResult<json::value> {
    ++loads;
    return json::value(R"("use strict"; __kl.define("$one", { n: 1 }); __kl.define("$two", 2);)");
  });
  // Registers three names for piece 0. Nothing is fetched until one of them is read, so the count
  // is still 0 here.
  ASSERT_TRUE(vm_.engine().Evaluate("__kl.lazy(0, ['$one', '$two', '$never'])", "lazy.js"));
  EXPECT_EQ(loads, 0);
  auto read = vm_.engine().Evaluate("[$one.n, $two, typeof $never, $one === $one]", "use.js");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->value, json::parse(R"([1, 2, "undefined", true])"));
  EXPECT_EQ(loads, 1);
  // A lazy global can be assigned like an ordinary one, and the new value replaces the loaded one.
  auto replaced = vm_.engine().Evaluate("$two = 5; $two", "assign.js");
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(replaced->value, 5);
}

TEST_F(ScriptVmTest, ValuesOfAnEndedRunFailClearly) {
  RunContext first;
  first.token = 7;
  vm_.Enter(&first);
  // The number 7 stays in a global after its run, as a wrapper kept by a script would. It matches
  // the current token now, but is refused once the run with token 8 is current.
  auto kept = vm_.engine().Evaluate("globalThis.kept = 7; __native('probe', kept)", "a.js");
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->value, 7);
  vm_.Enter(nullptr);

  RunContext second;
  second.token = 8;
  vm_.Enter(&second);
  auto stale = vm_.engine().Evaluate("__native('probe', kept)", "b.js");
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message.find("handler run that has ended"), std::string::npos) << stale.error().message;
  vm_.Enter(nullptr);
  // Outside any run nothing is reachable.
  EXPECT_FALSE(vm_.engine().Evaluate("__native('probe', 8)", "c.js"));
}

TEST_F(ScriptVmTest, NativeErrorsComeBackUnchanged) {
  RunContext run;
  run.token = 9;
  vm_.Enter(&run);
  auto failed = vm_.engine().Evaluate("__native('missing')", "a.js");
  ASSERT_FALSE(failed);
  Error error = vm_.Normalize(failed.error());
  EXPECT_EQ(error.os_code(), ENOENT);
  // The system error code decides the HTTP status, so a missing file becomes a 404 without the
  // script doing anything.
  EXPECT_EQ(router::ToApiError(error).status(), 404);
  // Rethrown by the script after catching it, it is still the same error.
  auto rethrown = vm_.engine().Evaluate("try { __native('missing') } catch (e) { throw e }", "b.js");
  ASSERT_FALSE(rethrown);
  EXPECT_EQ(vm_.Normalize(rethrown.error()).os_code(), ENOENT);
  vm_.Enter(nullptr);
}

TEST_F(ScriptVmTest, ScriptApiErrorsBecomeApiErrors) {
  struct Case {
    const char* source;
    int status;
    const char* message;
  };
  // Messages are tidied into sentences, so 'taken' becomes "Taken.", and an error made without one
  // gets a default text. A status outside the HTTP range, such as 99999, falls back to 400.
  const Case cases[] = {
      {"throw new ApiError(409, 'taken', {})", 409, "Taken."},
      {"throw new NotFoundError()", 404, "The requested resource wasn't found."},
      {"throw new $apis.ForbiddenError('no way')", 403, "No way."},
      {"throw new ApiError(99999, 'odd status')", 400, "Odd status."},
  };
  RunContext run;
  run.token = 10;
  vm_.Enter(&run);
  for (const auto& c : cases) {
    auto failed = vm_.engine().Evaluate(c.source, "a.js");
    ASSERT_FALSE(failed) << c.source;
    Error error = vm_.Normalize(failed.error());
    ASSERT_TRUE(router::CarriesApiError(error)) << c.source;
    auto api = router::ToApiError(error);
    EXPECT_EQ(api.status(), c.status) << c.source;
    EXPECT_EQ(api.message(), c.message) << c.source;
  }
  // An ordinary Error must not pass for an API error, and its text stays as written, with no
  // capital or full stop added.
  auto plain = vm_.engine().Evaluate("throw new Error('plain failure')", "a.js");
  ASSERT_FALSE(plain);
  Error error = vm_.Normalize(plain.error());
  EXPECT_FALSE(router::CarriesApiError(error));
  EXPECT_EQ(error.message(), "plain failure");
  vm_.Enter(nullptr);
}

}  // namespace
}  // namespace orvell::jsvm
