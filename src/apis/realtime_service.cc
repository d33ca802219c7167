/*
 * Connects the realtime broker and broadcaster to the app's hooks. Model hooks feed record changes
 * to the broadcaster, while record and collection hooks refresh or end the auth bound to clients.
 * Messages from the broker come back through Deliver, which runs the message hook before
 * formatting them. The hook handlers hold raw pointers to the broker or broadcaster, so they have
 * to be unbound before either goes away, and the destructor starts with that.
 */
#include "apis/realtime_events.h"
#include "apis/realtime_routes.h"
#include "apis/record_enrich.h"
#include "core/app.h"
#include "hook/app_hooks.h"
#include "realtime/sse.h"

namespace orvell {
namespace {

// Each hook below is bound under this one id, and the same id unbinds it.
constexpr std::string_view kHookId = "__klRealtimeHooks__";
constexpr int kPriority = -99;

// Gives null for models that are not records; the broadcast handlers skip those and still call
// Next.
Record* AsRecord(Model* model) { return dynamic_cast<Record*>(model); }

// Applies `change` to every client bound to a record of `collection_id`
// (and, when given, to the record `record_id`).
template <class Change>
void ForBoundClients(realtime::Broker& broker, const std::string& collection_id, const std::string& record_id,
                     Change change) {
  for (const auto& client : broker.Clients()) {
    auto auth = client->Auth();
    if (!auth || !auth->record) continue;
    if (auth->record->collection()->id() != collection_id) continue;
    if (!record_id.empty() && auth->record->id() != record_id) continue;
    change(*client, *auth);
  }
}

}  // namespace

RealtimeService::RealtimeService(App& app, resolver::ResolverTools& tools, realtime::Broker::Options broker_options)
    : app_(app), broker_(realtime::Broker::Create(broker_options, app.Logger())) {
  broker_->SetDeliver(
      [this](const realtime::ClientPtr& client, realtime::Message& message, std::string& out) -> Result<void> {
        // The event's request stays null, as these messages belong to no running connect request.
        // The message is moved into the event, so the caller must not rely on its content
        // afterwards; the formatted text returns through `out`.
        RealtimeMessageEvent event;
        event.app = &app_;
        event.client = client;
        event.message = std::move(message);
        return Deliver(event, &out);
      });
  // The callback refers to `tools` by reference, so they must outlive the broadcaster.
  realtime::EnrichFunc enrich = [&tools](App& app, const RecordPtr& record, const resolver::RequestData& request,
                                         const std::vector<std::string>& expands) -> Result<void> {
    std::string expand_errors;
    auto done = EnrichRecordFor(app, tools, record, request, expands, &expand_errors);
    // Expand errors are only logged; whether the enrichment succeeded is decided by `done` alone.
    if (!expand_errors.empty()) {
      app.Logger().Debug("[broadcastRecord] expand errors",
                         {{"id", record->id()}, {"collectionName", record->collection()->name},
                          {"errors", expand_errors}});
    }
    return done;
  };
  broadcaster_ = std::make_unique<realtime::Broadcaster>(app, broker_, tools, std::move(enrich),
                                                         realtime::Broadcaster::Options{});

  AppHooks& hooks = app.Hooks();
  const std::string id(kHookId);
  auto* broadcaster = broadcaster_.get();

  // The broadcast of record changes.
  hooks.ModelAfterCreateSuccessHook().Bind(Handler<ModelEvent>{[broadcaster](ModelEvent& e) -> Result<void> {
    if (Record* record = AsRecord(e.model)) broadcaster->Submit("create", *record);
    return e.Next();
  }, id, kPriority});
  hooks.ModelAfterUpdateSuccessHook().Bind(Handler<ModelEvent>{[broadcaster](ModelEvent& e) -> Result<void> {
    if (Record* record = AsRecord(e.model)) broadcaster->Submit("update", *record);
    return e.Next();
  }, id, kPriority});
  // Access to a deleted record is decided while it still exists, inside
  // the delete's transaction; the messages go out after it succeeded.
  hooks.ModelDeleteHook().Bind(Handler<ModelEvent>{[broadcaster](ModelEvent& e) -> Result<void> {
    Record* record = AsRecord(e.model);
    App* app = dynamic_cast<App*>(e.app);
    if (record != nullptr && app != nullptr) {
      // The event's own app is passed, not the captured service's, so the access checks run within
      // the delete in progress. A failure here is logged and the delete goes on.
      if (auto prepared = broadcaster->PrepareDelete(*app, *record); !prepared) {
        app->Logger().Debug("Failed to dry cache record delete",
                            {{"id", record->id()}, {"collectionName", record->collection()->name},
                             {"error", prepared.error().message()}});
      }
    }
    return e.Next();
  }, id, 99});
  hooks.ModelAfterDeleteSuccessHook().Bind(Handler<ModelEvent>{[broadcaster](ModelEvent& e) -> Result<void> {
    if (Record* record = AsRecord(e.model)) broadcaster->SendPrepared(*record);
    return e.Next();
  }, id, kPriority});
  hooks.ModelAfterDeleteErrorHook().Bind(Handler<ModelErrorEvent>{[broadcaster](ModelErrorEvent& e) -> Result<void> {
    // The delete failed and the record still exists, so what was prepared for it is discarded
    // instead of sent.
    if (Record* record = AsRecord(e.model)) broadcaster->DropPrepared(*record);
    return e.Next();
  }, id, kPriority});

  // The auth bound to clients follows its record and collection: a changed
  // token key, a deleted record, a changed signing secret or a deleted
  // collection end it. Collections are matched by id, so a renamed
  // collection keeps no stale binding.
  auto* broker = broker_.get();
  hooks.RecordAfterUpdateSuccessHook().Bind(Handler<RecordEvent>{[broker](RecordEvent& e) -> Result<void> {
    const Record& record = *e.record;
    if (!record.collection()->IsAuth()) return e.Next();
    RecordPtr fresh = record.Fresh();
    ForBoundClients(*broker, record.collection()->id(), record.id(),
                    [&](realtime::Client& client, const realtime::ClientAuth& auth) {
                      // With the same token key the client keeps its binding and gets the updated
                      // record data. With a changed key the binding ends and the client becomes a
                      // guest.
                      if (auth.record->TokenKey() == fresh->TokenKey()) {
                        client.ReplaceAuthRecord(fresh);
                      } else {
                        client.SetAuth(std::nullopt);
                      }
                    });
    return e.Next();
  }, id, kPriority});
  hooks.RecordAfterDeleteSuccessHook().Bind(Handler<RecordEvent>{[broker](RecordEvent& e) -> Result<void> {
    const Record& record = *e.record;
    if (!record.collection()->IsAuth()) return e.Next();
    ForBoundClients(*broker, record.collection()->id(), record.id(),
                    [](realtime::Client& client, const realtime::ClientAuth&) { client.SetAuth(std::nullopt); });
    return e.Next();
  }, id, kPriority});
  hooks.CollectionAfterUpdateSuccessHook().Bind(Handler<CollectionEvent>{[broker](CollectionEvent& e) -> Result<void> {
    const auto& collection = *e.collection;
    if (!collection.IsAuth()) return e.Next();
    ForBoundClients(*broker, collection.id(), "", [&](realtime::Client& client, const realtime::ClientAuth& auth) {
      // Compares with the secret stored when the client last set its subscriptions, so other edits
      // to the collection leave the binding alone.
      if (auth.collection_secret != collection.auth.auth_token.secret) client.SetAuth(std::nullopt);
    });
    return e.Next();
  }, id, kPriority});
  hooks.CollectionAfterDeleteSuccessHook().Bind(Handler<CollectionEvent>{[broker](CollectionEvent& e) -> Result<void> {
    ForBoundClients(*broker, e.collection->id(), "",
                    [](realtime::Client& client, const realtime::ClientAuth&) { client.SetAuth(std::nullopt); });
    return e.Next();
  }, id, kPriority});

  // This list has to name each hook bound above; one left out would keep a handler whose raw
  // pointer dangles once the service is gone. The hooks are held by reference, so the app must
  // outlive the service.
  unbinders_.push_back([&hooks, id] {
    hooks.ModelAfterCreateSuccessHook().Unbind(id);
    hooks.ModelAfterUpdateSuccessHook().Unbind(id);
    hooks.ModelDeleteHook().Unbind(id);
    hooks.ModelAfterDeleteSuccessHook().Unbind(id);
    hooks.ModelAfterDeleteErrorHook().Unbind(id);
    hooks.RecordAfterUpdateSuccessHook().Unbind(id);
    hooks.RecordAfterDeleteSuccessHook().Unbind(id);
    hooks.CollectionAfterUpdateSuccessHook().Unbind(id);
    hooks.CollectionAfterDeleteSuccessHook().Unbind(id);
  });
}

RealtimeService::~RealtimeService() {
  // The order matters: unbinding stops new work from the hooks, then the broadcaster goes while
  // the broker it was built with still exists, and the broker is stopped last. The broker is
  // shared, so merely dropping this pointer might not end it.
  for (auto& unbind : unbinders_) unbind();
  broadcaster_.reset();
  broker_->Stop();
}

Result<void> RealtimeService::Deliver(RealtimeMessageEvent& event, std::string* out) {
  // Handlers run on the event before the final action formats it, so their changes to the message
  // reach the client.
  return app_.Hooks().OnRealtimeMessageSend().Trigger(event, {[out](RealtimeMessageEvent& e) -> Result<void> {
    if (out != nullptr) {
      *out += realtime::FormatSse(e.client->Id(), e.message);
      return {};
    }
    auto stream = e.client->Stream();
    // The stream is looked up at send time and may be gone by then. The error goes back to the
    // caller; Connect, for one, unregisters the client on it.
    if (!stream) return Fail("realtime stream closed");
    return stream->WriteNoWait(realtime::FormatSse(e.client->Id(), e.message));
  }});
}

}  // namespace orvell
