#pragma once

#include <functional>
#include <string>
#include <vector>

#include "apis/dashboard_extensions.h"
#include "apis/installer.h"

#include "apis/request_event.h"
#include "hook/event.h"
#include "httpserver/server.h"
#include "router/router.h"

namespace orvell {

class App;

// What OnServe handlers may change before the server starts listening.
struct ServeEvent : Event {
  App* app = nullptr;
  router::Router<RequestEvent>* router = nullptr;
  http::Server* server = nullptr;
  // The address the server listens on; handlers may change it.
  std::string listen_address;
  // Run once the server listens while no real superuser exists; handlers
  // may replace or clear it.
  InstallerFunc installer;
  // Dashboard extensions to serve beside the dashboard (when it is present).
  std::vector<UIExtension> ui_extensions;
};

}  // namespace orvell
