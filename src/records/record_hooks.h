#pragma once

#include <string_view>

#include "hook/app_hooks.h"

namespace orvell {

inline constexpr std::string_view kRecordSystemHookId = "__klRecordSystemHook__";
// The fixed address of the temporary superuser that the installer creates.
inline constexpr std::string_view kInstallerEmail = "__klinstaller@example.com";

// Binds the record family of system handlers: the bridge from the model hooks
// to the record hooks (-99), the field interceptors around every record
// action, record validation, the auth-record checks of saves, the delete
// cascade of relation references, and the guards of the superusers
// collection. Bound once, after the collection family.
void BindRecordSystemHandlers(AppHooks& hooks);

}  // namespace orvell
