#pragma once

#include <memory>

#include "apis/request_event.h"
#include "hook/event.h"
#include "router/router.h"
#include "settings/settings.h"

namespace orvell {

// The events of the settings API. Handlers see copies: the live settings
// change only when the final action saves `new_settings`.
struct SettingsListRequestEvent : Event {
  RequestEvent* request = nullptr;
  std::unique_ptr<settings::Settings> settings;
};

struct SettingsUpdateRequestEvent : Event {
  RequestEvent* request = nullptr;
  std::unique_ptr<settings::Settings> old_settings;
  std::unique_ptr<settings::Settings> new_settings;
};

// GET and PATCH /api/settings and the configuration tests under
// /api/settings, for superusers only (`require_superuser`).
void BindSettingsRoutes(router::RouterGroup<RequestEvent>& api, router::Handler<RequestEvent> require_superuser);

}  // namespace orvell
