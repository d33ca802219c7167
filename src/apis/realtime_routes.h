#pragma once

#include <memory>

#include "apis/request_event.h"
#include "realtime/broadcast.h"
#include "realtime/broker.h"
#include "resolver/resolver_tools.h"
#include "router/router.h"

namespace orvell {

struct RealtimeMessageEvent;

// The realtime service of a running server: the client registry and the
// broadcast of record changes, with the hooks that feed them. Unbinds its
// hooks and ends every stream when destroyed.
class RealtimeService {
 public:
  RealtimeService(App& app, resolver::ResolverTools& tools,
                  realtime::Broker::Options broker_options = {});
  ~RealtimeService();
  RealtimeService(const RealtimeService&) = delete;
  RealtimeService& operator=(const RealtimeService&) = delete;

  realtime::Broker& broker() { return *broker_; }
  realtime::Broadcaster& broadcaster() { return *broadcaster_; }

  // Runs the message hook for one message; its final action appends the
  // message's event to `out` when given, else writes it to the client's
  // stream.
  Result<void> Deliver(RealtimeMessageEvent& event, std::string* out = nullptr);

 private:
  App& app_;
  std::shared_ptr<realtime::Broker> broker_;
  std::unique_ptr<realtime::Broadcaster> broadcaster_;
  std::vector<std::function<void()>> unbinders_;
};

// GET "/realtime" (the event stream) and POST "/realtime" (set the
// subscriptions of a client).
void BindRealtimeRoutes(router::RouterGroup<RequestEvent>& api, RealtimeService& service);

}  // namespace orvell
