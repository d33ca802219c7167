#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_record.h"
#include "validation/errors.h"

namespace orvell::settings {

// Checks a cron expression; the parser's error text when it is invalid.
using CronCheck = std::function<std::optional<std::string>(std::string_view expression)>;

// Validates the whole record; errors keyed by JSON key, list entries by
// position. `check_cron` validates backups.cron (no check when absent).
validation::Errors ValidateSettings(const SettingsRecord& record, const CronCheck& check_cron);

// Whether `label` has one of the rate limit label forms: "METHOD /path",
// "/path", "collection:tag", "*:tag" or a single word.
bool IsValidRateLimitLabel(std::string_view label);

}  // namespace orvell::settings
