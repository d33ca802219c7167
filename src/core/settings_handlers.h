#pragma once

namespace orvell {

class AppHooks;

// The settings' system handlers: a saved "settings" row is reloaded into the
// live object of the application that saved it, and the row cannot be deleted.
void BindSettingsSystemHandlers(AppHooks& hooks);

}  // namespace orvell
