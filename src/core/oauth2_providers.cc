/*
 * Keeps the providers in registration order under a mutex and sorts a copy whenever they are
 * listed.
 */
#include "core/oauth2_providers.h"

#include <algorithm>

namespace orvell {

void OAuth2ProviderRegistry::Register(OAuth2ProviderInfo info) {
  std::lock_guard lock(mu_);
  auto same = std::find_if(providers_.begin(), providers_.end(),
                           [&](const OAuth2ProviderInfo& known) { return known.name == info.name; });
  // Replacing in place keeps names unique, which Has and the tie-break in List can rely on.
  if (same != providers_.end()) {
    *same = std::move(info);
  } else {
    providers_.push_back(std::move(info));
  }
}

bool OAuth2ProviderRegistry::Has(std::string_view name) const {
  std::lock_guard lock(mu_);
  return std::any_of(providers_.begin(), providers_.end(),
                     [&](const OAuth2ProviderInfo& known) { return known.name == name; });
}

std::vector<OAuth2ProviderInfo> OAuth2ProviderRegistry::List() const {
  std::vector<OAuth2ProviderInfo> list;
  {
    // The lock covers just the copy; sorting needs no lock.
    std::lock_guard lock(mu_);
    list = providers_;
  }
  std::sort(list.begin(), list.end(), [](const OAuth2ProviderInfo& a, const OAuth2ProviderInfo& b) {
    // Orders 2 "a", 1 "c" and 1 "b" come out as "b", "c", "a".
    if (a.order != b.order) return a.order < b.order;
    return a.name < b.name;
  });
  return list;
}

}  // namespace orvell
