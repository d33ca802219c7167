#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_record.h"

namespace orvell::settings {

// The rule for the first of `labels` that has one: an exact label match wins;
// otherwise a rule whose label ends in "/" and prefixes the first search
// label followed by "/". `audiences` empty accepts any audience.
std::optional<RateLimitRule> FindRateLimitRule(const RateLimitsConfig& limits, const std::vector<std::string>& labels,
                                               const std::vector<std::string>& audiences = {});

}  // namespace orvell::settings
