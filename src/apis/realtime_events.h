#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "apis/request_event.h"
#include "hook/event.h"
#include "realtime/client.h"
#include "realtime/message.h"

namespace orvell {

// The hook events of the realtime routes.
struct RealtimeConnectRequestEvent : Event {
  RequestEvent* request = nullptr;
  realtime::ClientPtr client;
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(5)};
  std::chrono::milliseconds max_timeout{std::chrono::minutes(30)};
};

// One message on its way to a client's stream. `request` is the connect
// request while it runs (the first event) and null for later messages,
// which are delivered after the connect handler returned.
struct RealtimeMessageEvent : Event {
  App* app = nullptr;
  RequestEvent* request = nullptr;
  realtime::ClientPtr client;
  realtime::Message message;
};

struct RealtimeSubscribeRequestEvent : Event {
  RequestEvent* request = nullptr;
  realtime::ClientPtr client;
  std::vector<std::string> subscriptions;
};

}  // namespace orvell
