/*
 * Picks one rate limit rule for a list of labels, trying the labels in order, each first for an
 * exact match and then for a prefix match.
 */
#include "settings/rate_limit_lookup.h"

#include <algorithm>

namespace orvell::settings {

std::optional<RateLimitRule> FindRateLimitRule(const RateLimitsConfig& limits, const std::vector<std::string>& labels,
                                               const std::vector<std::string>& audiences) {
  auto accepted = [&](const RateLimitRule& rule) {
    return audiences.empty() || std::find(audiences.begin(), audiences.end(), rule.audience) != audiences.end();
  };
  std::vector<const RateLimitRule*> prefix_rules;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string& label = labels[i];
    for (const auto& rule : limits.rules) {
      if (rule.label == label && accepted(rule)) return rule;
      // Prefix rules are gathered once, during the first label, in list order, so the first listed
      // match wins, not the longest.
      if (i == 0 && rule.label.ends_with('/')) prefix_rules.push_back(&rule);
    }
    for (const RateLimitRule* rule : prefix_rules) {
      if ((label + "/").starts_with(rule->label) && accepted(*rule)) return *rule;
    }
  }
  return std::nullopt;
}

}  // namespace orvell::settings
