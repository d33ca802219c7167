// Parse and build of a typical access rule: with the parsed filter cached (the
// common case: rules repeat), with the cache full so every build parses, and
// the parser alone. Target: under 20 µs per parse and build.

#include <benchmark/benchmark.h>

#include <string>

#include "filter/expr_builder.h"
#include "filter/parser.h"
#include "filter/simple_resolver.h"

namespace orvell::filter {
namespace {

constexpr const char* kRule =
    "@request.auth.id != '' && (author = @request.auth.id || status = 'public') && "
    "created > @yesterday && title ~ 'news'";

// Plain columns, with the requester's id as a bound value the way the record
// resolver gives it.
class RuleResolver final : public FieldResolver {
 public:
  explicit RuleResolver(RegexCache& patterns) : columns_({"author", "status", "created", "^title$"}, patterns) {}

  Result<ResolverResult> Resolve(std::string_view field) override {
    if (field == "@request.auth.id") {
      ResolverResult result;
      result.identifier = "{:fAuthId0123}";
      result.params.push_back(Param{"fAuthId0123", std::string("u1")});
      return result;
    }
    return columns_.Resolve(field);
  }
  Result<void> UpdateQuery(ListQuery&) override { return {}; }

 private:
  SimpleFieldResolver columns_;
};

void BM_BuildRuleCached(benchmark::State& state) {
  RegexCache patterns;
  ExprBuilder exprs;
  for (auto _ : state) {
    RuleResolver resolver(patterns);
    auto condition = exprs.BuildExpr(kRule, resolver);
    if (!condition) state.SkipWithError(condition.error().message().c_str());
    benchmark::DoNotOptimize(condition);
  }
}
BENCHMARK(BM_BuildRuleCached);

void BM_BuildRuleUncached(benchmark::State& state) {
  RegexCache patterns;
  ExprBuilder exprs;
  RuleResolver filler(patterns);
  // A full cache takes no new entries, so the rule is parsed on every build.
  for (size_t i = 0; i < ParseCache::kMaxEntries; ++i) {
    (void)exprs.BuildExpr("author = " + std::to_string(i), filler);
  }
  for (auto _ : state) {
    RuleResolver resolver(patterns);
    auto condition = exprs.BuildExpr(kRule, resolver);
    if (!condition) state.SkipWithError(condition.error().message().c_str());
    benchmark::DoNotOptimize(condition);
  }
}
BENCHMARK(BM_BuildRuleUncached);

void BM_ParseRule(benchmark::State& state) {
  for (auto _ : state) {
    auto groups = Parse(kRule);
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_ParseRule);

}  // namespace
}  // namespace orvell::filter

BENCHMARK_MAIN();
