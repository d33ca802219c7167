#pragma once

#include <functional>
#include <string>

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
};

}  // namespace orvell
