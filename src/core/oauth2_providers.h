#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvell {

// What the catalogue shows of one OAuth2 provider that auth collections can
// use; the provider's client itself is registered by the OAuth2 login.
struct OAuth2ProviderInfo {
  std::string name;
  std::string display_name;
  std::string logo;
  int order = 0;  // position in the catalogue, lower first
};

// The OAuth2 providers known to the application, filled at start-up.
class OAuth2ProviderRegistry {
 public:
  // Adds `info`, replacing a provider of the same name.
  void Register(OAuth2ProviderInfo info);
  bool Has(std::string_view name) const;
  // Every provider, by order, then by name.
  std::vector<OAuth2ProviderInfo> List() const;

 private:
  mutable std::mutex mu_;
  std::vector<OAuth2ProviderInfo> providers_;
};

}  // namespace orvell
