#pragma once

#include <string_view>

#include "base/error.h"
#include "db/db_app.h"

namespace orvell {

// The login-alert mail body that auth collections were given before the
// current default.
std::string_view PreviousDefaultAuthAlertBody();

// Every auth collection whose login-alert body is still the previous default
// gets the current default body, and is saved.
Result<void> UpdateDefaultAuthAlertTemplates(DbApp& app);
// The reverse: bodies equal to the current default go back to the previous one.
Result<void> RevertDefaultAuthAlertTemplates(DbApp& app);

}  // namespace orvell
