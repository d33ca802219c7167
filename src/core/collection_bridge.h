#pragma once

#include "hook/app_hooks.h"

namespace orvell {

inline constexpr std::string_view kCollectionSystemHookId = "__klCollectionSystemHook__";

// Binds, on each of the thirteen model hooks, the handler that turns the
// model events of a collections::Collection into collection events: it
// triggers the matching collection hook, whose final step continues the model
// chain, and copies the app, context and type back and forth so that changes
// made by collection handlers reach the model handlers after them.
void BindCollectionModelBridge(AppHooks& hooks);

}  // namespace orvell
