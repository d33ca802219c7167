// The parts of a fresh interpreter per handler run, one at a time.

#include <benchmark/benchmark.h>

#include "jsvm/prelude.h"
#include "jsvm/script_vm.h"

namespace orvell::jsvm {
namespace {

void BM_NewInterpreter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NewInterpreter());
}
BENCHMARK(BM_NewInterpreter)->Unit(benchmark::kMicrosecond);

// An interpreter with the core bindings and the lazy installers, as a hook
// run gets it.
std::unique_ptr<Interpreter> Prepared() {
  auto engine = NewInterpreter();
  engine->Evaluate("globalThis.__hooks = '/tmp';", "setup.js");
  (void)InstallPrelude(*engine, true, "kl.js");
  return engine;
}

void BM_NewInterpreterWithBindings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Prepared());
}
BENCHMARK(BM_NewInterpreterWithBindings)->Unit(benchmark::kMicrosecond);

// A hook that only continues its chain, on a fresh interpreter.
void BM_TrivialRunOnFreshInterpreter(benchmark::State& state) {
  for (auto _ : state) {
    auto engine = Prepared();
    engine->SetNative("event.next", [](const boost::json::array&) -> ScriptResult<boost::json::value> {
      return nullptr;
    });
    engine->Evaluate("__enterRun(1, {\"request\": true, \"method\": \"GET\"});", "kl.js");
    engine->Evaluate(
        "\"use strict\";{(function(e) { $app = e.app; return ((e) => { e.next() }).call(undefined, e) })"
        ".apply(undefined, __args)}",
        "kl.js");
    engine->Evaluate("__leaveRun();", "kl.js");
  }
}
BENCHMARK(BM_TrivialRunOnFreshInterpreter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvell::jsvm

BENCHMARK_MAIN();
