#pragma once

#include <boost/json/fwd.hpp>

#include "base/error.h"
#include "settings/settings_record.h"

namespace orvell::settings {

// The JSON form, keys in their fixed order. Lists are never null. The SMTP
// password is left out when the record's hide flag is set, and empty S3
// secrets are left out.
boost::json::object WriteSettingsJson(const SettingsRecord& record);

// Reads `json` into `record`: present keys overwrite (a present list replaces
// the whole list), absent keys keep their current values. A value of the
// wrong type fails and leaves the record unchanged.
Result<void> ReadSettingsJson(const boost::json::value& json, SettingsRecord& record);
Result<void> ReadSettingsJsonText(std::string_view text, SettingsRecord& record);

}  // namespace orvell::settings
