#pragma once

// Translation of AT-SPI roles and action names into the helper's own
// vocabulary ("AXButton", "AXPress"), so the portable walk decides
// actionability the same way on every platform.

#include <optional>
#include <string>
#include <string_view>

namespace orvell::desktop {

// The helper's role for an AT-SPI role (an AtspiRole value) whose English
// name is `role_name` ("push button"). `single_line` tells a one-line text
// field from a text area. None for the invalid and unknown roles.
std::optional<std::string> AxRoleForAtspi(int role, std::string_view role_name, bool single_line);

// The helper's action name for an AT-SPI action name ("click" -> "AXPress").
std::string AxActionForAtspi(std::string_view action);

// "push button" -> "AXPushButton".
std::string AxName(std::string_view words);

}  // namespace orvell::desktop
