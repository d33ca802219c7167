/*
 * Test-builds a rule with a short-lived resolver; the built condition is dropped and only an error
 * goes back.
 */
#include "resolver/rule_check.h"

#include <memory>

#include "resolver/record_field_resolver.h"

namespace orvell::resolver {

Result<void> CheckRuleSyntax(App& app, ResolverTools& tools, const collections::Collection& collection,
                             std::string_view rule) {
  if (rule.empty()) return {};
  // The resolver takes its base as a shared pointer, so the caller's object is copied.
  auto base = std::make_shared<const collections::Collection>(collection);
  RecordFieldResolver resolver(app, tools, std::move(base), nullptr, true);
  auto condition = tools.exprs.BuildExprWithLimit(rule, resolver, filter::ExprBuilder::kDefaultMaxExpressions);
  if (!condition) return std::unexpected(condition.error());
  return {};
}

Result<void> CheckRuleSyntax(App& app, const collections::Collection& collection, std::string_view rule) {
  // These must outlive the resolver, which exists only during the call below.
  ResolverTools tools;
  return CheckRuleSyntax(app, tools, collection, rule);
}

}  // namespace orvell::resolver
