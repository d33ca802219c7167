/*
 * Serves the two halves of a realtime session. Connect opens the event stream, registers a new
 * client with the broker and sends the client's id as the first message. The peer then posts that
 * id to SetSubscriptions, which checks that the request fits the client, binds the request's auth
 * and replaces the topic list. Both finish in the final action of a request hook, so hook handlers
 * can adjust the timeouts or subscriptions first. The broker's client is the state the two
 * requests share.
 */
#include "apis/realtime_routes.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <boost/json/serialize.hpp>

#include "apis/activity_logger.h"
#include "apis/auth_middlewares.h"
#include "apis/middlewares/client_ip.h"
#include "apis/realtime_events.h"
#include "apis/request_hook.h"
#include "core/app.h"
#include "hook/app_hooks.h"
#include "realtime/sse.h"
#include "security/crypto.h"
#include "security/jwt.h"
#include "types/cast.h"
#include "validation/errors.h"
#include "validation/rules.h"

namespace orvell {
namespace {

using router::HandlerResult;

constexpr size_t kMaxSubscriptions = 1000;
constexpr size_t kMaxSubscriptionLength = 2500;


// When the request's (already verified) auth token expires.
std::chrono::system_clock::time_point TokenExpiry(const RequestEvent& event) {
  auto claims = security::ParseUnverifiedJWT(RequestAuthToken(event));
  // An unreadable token yields the earliest time point, so the binding counts as expired rather
  // than unlimited.
  if (!claims) return std::chrono::system_clock::time_point::min();
  const auto* exp = claims->if_contains("exp");
  // Without a numeric "exp" the token sets no end to the binding. A fractional value is cut to
  // whole seconds below: 1700.9 becomes 1700.
  if (exp == nullptr || !exp->is_number()) return std::chrono::system_clock::time_point::max();
  double seconds = exp->is_double() ? exp->as_double() : static_cast<double>(exp->to_number<int64_t>());
  return std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

HandlerResult Connect(RealtimeService& service, RequestEvent& event) {
  App& app = *event.app;
  auto stream = event.response().KeepOpen();
  if (!stream) return std::unexpected(event.InternalServerError("Failed to initialize SSE connection."));
  auto& header = event.response().header();
  header.Set("Content-Type", "text/event-stream");
  header.Set("Cache-Control", "no-store");
  // Asks nginx-style proxies not to buffer the response, which would hold messages back.
  header.Set("X-Accel-Buffering", "no");

  auto client = std::make_shared<realtime::Client>(security::RandomString(40), middlewares::RealIP(event),
                                                   service.broker().options().queue);
  RealtimeConnectRequestEvent connect;
  connect.request = &event;
  connect.client = client;
  return TriggerRequestHook<RealtimeConnectRequestEvent>(
      app.Hooks().OnRealtimeConnectRequest(), connect, [&](RealtimeConnectRequestEvent& e) -> HandlerResult {
        realtime::Broker& broker = service.broker();
        const std::string id = e.client->Id();
        // The timeouts come from the hook event, so changes by a handler apply. They and the
        // stream are set before Register makes the client reachable through the broker.
        e.client->SetTimeouts(e.idle_timeout, e.max_timeout);
        e.client->AttachStream(stream);
        broker.Register(e.client);
        app.Logger().Debug("Realtime connection established", {{"clientId", id}});
        // The stream ends the client: the peer went away or the server stops.
        std::weak_ptr<realtime::Broker> weak = broker.shared_from_this();
        // The callback holds the broker weakly and the id by value: it may run after the broker is
        // gone, and a strong reference would let an open stream keep the broker alive.
        stream->OnClose([weak, id] {
          if (auto alive = weak.lock()) alive->Unregister(id);
        });

        RealtimeMessageEvent message;
        message.app = &app;
        message.request = &event;
        message.client = e.client;
        message.message.name = "KL_CONNECT";
        message.message.data = boost::json::serialize(boost::json::object{{"clientId", id}});
        // Without an output string, Deliver writes straight to the stream. On failure the client
        // is taken out again, yet the handler returns normally, since the response was already
        // handed over to the stream.
        if (auto sent = service.Deliver(message); !sent) {
          app.Logger().Debug("Realtime connection closed (failed to deliver KL_CONNECT)",
                             {{"clientId", id}, {"error", sent.error().message()}});
          broker.Unregister(id, true);
        }
        return {};
      });
}

// A lone value counts as a list of one, so "a" gives ["a"]; null or an absent member gives an
// empty list.
std::vector<std::string> TextList(const boost::json::value* value) {
  std::vector<std::string> out;
  if (value == nullptr || value->is_null()) return out;
  if (value->is_array()) {
    for (const auto& item : value->get_array()) out.push_back(ToText(item));
  } else {
    out.push_back(ToText(*value));
  }
  return out;
}

validation::Errors ValidateSubscribeForm(const std::string& client_id, const std::vector<std::string>& subscriptions) {
  validation::Errors errors;
  auto id = validation::Required(std::string_view(client_id));
  if (!id) id = validation::RuneLength(client_id, 1, 255);
  if (id) errors.Set("clientId", *id);
  if (subscriptions.size() > kMaxSubscriptions) {
    errors.Set("subscriptions", validation::FieldError{"validation_length_too_long",
                                                       "the length must be no more than {{.max}}",
                                                       {{"min", 0}, {"max", kMaxSubscriptions}}});
    // An oversized list ends the check here: 1001 entries give one error for the list instead of
    // one for each bad entry.
    return errors;
  }
  validation::Errors items;
  for (size_t i = 0; i < subscriptions.size(); ++i) {
    auto item = validation::RuneLength(subscriptions[i], 0, kMaxSubscriptionLength);
    // A line break would end the "event:" line of the stream and start
    // fields of the subscriber's choosing.
    if (!item && realtime::HasLineBreak(subscriptions[i])) {
      item = validation::FieldError{"validation_match_invalid", "must be in a valid format", {}};
    }
    // Errors are keyed by position from zero, so a bad third entry is reported under "2".
    if (item) items.Set(std::to_string(i), *item);
  }
  if (!items.empty()) errors.Set("subscriptions", std::move(items));
  return errors;
}

HandlerResult SetSubscriptions(RealtimeService& service, RequestEvent& event) {
  App& app = *event.app;
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError("", router::AsError(bound.error())));
  }
  const auto* raw_id = body.if_contains("clientId");
  std::string client_id = raw_id == nullptr ? "" : ToText(*raw_id);
  std::vector<std::string> subscriptions = TextList(body.if_contains("subscriptions"));
  if (auto errors = ValidateSubscribeForm(client_id, subscriptions); !errors.empty()) {
    return std::unexpected(router::NewApiError(400, "", validation::ToError(std::move(errors))));
  }

  auto client = service.broker().ClientById(client_id);
  if (!client) return std::unexpected(event.NotFoundError("Missing or invalid client id."));
  // A client without a recorded address skips this comparison. Otherwise the address must match,
  // so knowing a client id is not enough to change its subscriptions.
  if (!(*client)->Ip().empty() && (*client)->Ip() != middlewares::RealIP(event)) {
    return std::unexpected(router::NewApiError(
        400, "Invalid realtime client.", Error("the subscription request IP doesn't match with the realtime client IP")));
  }
  // An expired binding no longer counts: the client is a guest again.
  if (RecordPtr bound = (*client)->ActiveAuth()) {
    // While a binding is live, only a request of the same record may change the client. The
    // collection is compared too, so an equal record id in another collection does not pass.
    if (!event.auth || event.auth->id() != bound->id() ||
        event.auth->collection()->id() != bound->collection()->id()) {
      return std::unexpected(event.ForbiddenError("The current and the previous request authorization don't match."));
    }
  }

  RealtimeSubscribeRequestEvent subscribe;
  subscribe.request = &event;
  subscribe.client = *client;
  subscribe.subscriptions = std::move(subscriptions);
  return TriggerRequestHook<RealtimeSubscribeRequestEvent>(
      app.Hooks().OnRealtimeSubscribeRequest(), subscribe, [&](RealtimeSubscribeRequestEvent& e) -> HandlerResult {
        if (e.request->auth) {
          realtime::ClientAuth auth;
          auth.record = e.request->auth;
          auth.expires = TokenExpiry(*e.request);
          // The secret is kept as it is now, so the collection update hook can notice a later
          // change by comparing.
          auth.collection_secret = e.request->auth->collection()->auth.auth_token.secret;
          e.client->SetAuth(std::move(auth));
        } else {
          e.client->SetAuth(std::nullopt);
        }
        // Clearing first makes the posted list replace the old topics; an empty list leaves the
        // client with none.
        e.client->Unsubscribe();
        e.client->Subscribe(e.subscriptions);
        boost::json::array list(e.subscriptions.begin(), e.subscriptions.end());
        app.Logger().Debug("Realtime subscriptions updated",
                           {{"clientId", e.client->Id()}, {"subscriptions", boost::json::serialize(list)}});
        return e.request->NoContent(204);
      });
}

}  // namespace

// Both handlers capture the service by reference, so it must outlive the routes.
void BindRealtimeRoutes(router::RouterGroup<RequestEvent>& api, RealtimeService& service) {
  auto& group = api.Group("/realtime");
  group.GET("", [&service](RequestEvent& event) { return Connect(service, event); })
      .Bind(SkipSuccessActivityLog());
  group.POST("", [&service](RequestEvent& event) { return SetSubscriptions(service, event); });
}

}  // namespace orvell
