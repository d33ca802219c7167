#include "records/install.h"

#include "core/app.h"
#include "records/record_hooks.h"
#include "resolver/rule_check.h"

namespace orvell {

void InstallRecordSystem(App& app) {
  BindRecordSystemHandlers(app.Hooks());
  // Rules are checked with tools of their own: collection saves are rare and
  // gain nothing from a shared parse cache.
  app.SetRuleSyntaxCheck([](App& target, const collections::Collection& collection, std::string_view rule) {
    return resolver::CheckRuleSyntax(target, collection, rule);
  });
}

}  // namespace orvell
