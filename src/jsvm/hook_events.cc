// What script sees of the events of the model, collection, auth, mail,
// realtime, settings, files, batch and backup hooks. Members a handler may
// change are slots that read and write the native event while the run
// lasts; records are run-tied proxies.

#include <boost/json/serialize.hpp>

#include "apis/batch_request.h"
#include "apis/collection_events.h"
#include "apis/file_events.h"
#include "apis/realtime_events.h"
#include "apis/record_email_events.h"
#include "apis/record_events.h"
#include "apis/settings_routes.h"
#include "jsvm/event_slots.h"
#include "jsvm/hook_binder.h"
#include "jsvm/name_mapper.h"
#include "mails/mail_events.h"

namespace orvell::jsvm {

namespace json = boost::json;

// Model events: records become record proxies, collections editable
// objects, other models their table name and key.
json::object Describe(ModelEvent& e, RunContext& run) {
  json::object event;
  run.app = dynamic_cast<App*>(e.app);
  Continue(run, e);
  if (auto* record = dynamic_cast<Record*>(e.model)) {
    RecordMember(run, event, "model", record);
  } else if (dynamic_cast<collections::Collection*>(e.model)) {
    CollectionSlot(run, event, "model", [&e] { return dynamic_cast<collections::Collection*>(e.model); });
  } else if (e.model) {
    Model* model = e.model;
    Slot(run, event, "model", "object",
         [model] { return json::value(json::object{{"tableName", model->TableName()}, {"id", model->PK()}}); },
         ReadOnly("model"));
  }
  event["type"] = e.type;
  return event;
}

json::object Describe(ModelErrorEvent& e, RunContext& run) {
  json::object event = Describe(static_cast<ModelEvent&>(e), run);
  ErrorSlot(run, event, e.error);
  return event;
}

json::object Describe(CollectionEvent& e, RunContext& run) {
  json::object event;
  run.app = e.app;
  Continue(run, e);
  CollectionSlot(run, event, "collection", [&e] { return e.collection; });
  event["type"] = e.type;
  return event;
}

json::object Describe(CollectionErrorEvent& e, RunContext& run) {
  json::object event = Describe(static_cast<CollectionEvent&>(e), run);
  ErrorSlot(run, event, e.error);
  return event;
}

json::object Describe(RecordEnrichEvent& e, RunContext& run) {
  json::object event;
  run.app = e.app;
  Continue(run, e);
  RecordMember(run, event, "record", e.record);
  const resolver::RequestData* info = e.request_info;
  Slot(run, event, "requestInfo", "object",
       [info] { return info ? json::value(info->info.ToJson()) : json::value(nullptr); }, ReadOnly("requestInfo"));
  return event;
}

json::object Describe(MailerEvent& e, RunContext& run) {
  json::object event;
  run.app = e.app;
  Continue(run, e);
  MessageSlot(run, event, e.message);
  return event;
}

json::object Describe(MailerRecordEvent& e, RunContext& run) {
  json::object event = Describe(static_cast<MailerEvent&>(e), run);
  RecordMember(run, event, "record", e.record);
  Slot(run, event, "meta", "object",
       [&e] {
         json::object meta;
         for (const auto& [key, value] : e.meta) meta[key] = value;
         return json::value(std::move(meta));
       },
       [&e](const json::value& value) -> Result<void> {
         if (!value.is_object()) return Fail("meta must be an object");
         std::map<std::string, std::string> next;
         for (const auto& [key, item] : value.as_object()) {
           next[std::string(key)] = item.is_string() ? std::string(item.as_string()) : json::serialize(item);
         }
         e.meta = std::move(next);
         return {};
       });
  return event;
}

json::object Describe(RealtimeConnectRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  ClientSlot(run, event, e.client);
  DurationSlot(run, event, "idleTimeout", e.idle_timeout);
  DurationSlot(run, event, "maxTimeout", e.max_timeout);
  return event;
}

json::object Describe(RealtimeMessageEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  if (e.app) run.app = e.app;
  Continue(run, e);
  ClientSlot(run, event, e.client);
  Slot(run, event, "message", "object",
       [&e] { return json::value(json::object{{"name", e.message.name}, {"data", e.message.data}}); },
       [&e](const json::value& value) -> Result<void> {
         if (!value.is_object()) return Fail("message must be an object");
         const auto& object = value.as_object();
         realtime::Message next = e.message;
         if (const auto* name = object.if_contains("name")) {
           if (!name->is_string()) return Fail("message name must be a text");
           next.name = name->as_string();
         }
         if (const auto* data = object.if_contains("data")) {
           next.data = data->is_string() ? std::string(data->as_string()) : json::serialize(*data);
         }
         e.message = std::move(next);
         return {};
       });
  return event;
}

json::object Describe(RealtimeSubscribeRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  ClientSlot(run, event, e.client);
  TextsSlot(run, event, "subscriptions", e.subscriptions);
  return event;
}

json::object Describe(SettingsListRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  SettingsSlot(run, event, "settings", e.settings, true);
  return event;
}

json::object Describe(SettingsUpdateRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  SettingsSlot(run, event, "oldSettings", e.old_settings, false);
  SettingsSlot(run, event, "newSettings", e.new_settings, true);
  return event;
}

json::object Describe(FileDownloadRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  const collections::FileField* field = e.file_field;
  Slot(run, event, "fileField", "value",
       [field] { return field ? json::value(collections::FieldToJson(*field)) : json::value(nullptr); },
       ReadOnly("fileField"));
  TextSlot(run, event, "servedPath", e.served_path);
  TextSlot(run, event, "servedName", e.served_name);
  Slot(run, event, "thumbError", "value",
       [&e] { return e.thumb_error ? json::value(e.thumb_error->message()) : json::value(nullptr); },
       ReadOnly("thumbError"));
  return event;
}

json::object Describe(FileTokenRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  RecordMember(run, event, "record", e.record);
  TextSlot(run, event, "token", e.token);
  return event;
}

json::object Describe(RecordAuthRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  TextSlot(run, event, "token", e.token);
  TextSlot(run, event, "authMethod", e.auth_method);
  Slot(run, event, "meta", "object", [&e] { return json::value(e.meta); },
       [&e](const json::value& value) -> Result<void> {
         if (!value.is_object()) return Fail("meta must be an object");
         e.meta = value.as_object();
         return {};
       });
  return event;
}

json::object Describe(RecordAuthWithPasswordRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  TextSlot(run, event, "identity", e.identity);
  TextSlot(run, event, "identityField", e.identity_field);
  TextSlot(run, event, "password", e.password);
  return event;
}

json::object Describe(RecordAuthRefreshRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  return event;
}

json::object Describe(RecordEmailRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  return event;
}

template <class EventT>
json::object DescribeEmail(EventT& e, RunContext& run) {
  json::object event = Describe(static_cast<RecordEmailRequestEvent&>(e), run);
  Continue(run, e);
  if constexpr (requires { e.new_email; }) TextSlot(run, event, "newEmail", e.new_email);
  return event;
}

json::object Describe(RecordRequestVerificationRequestEvent& e, RunContext& run) { return DescribeEmail(e, run); }
json::object Describe(RecordConfirmVerificationRequestEvent& e, RunContext& run) { return DescribeEmail(e, run); }
json::object Describe(RecordRequestPasswordResetRequestEvent& e, RunContext& run) { return DescribeEmail(e, run); }
json::object Describe(RecordConfirmPasswordResetRequestEvent& e, RunContext& run) { return DescribeEmail(e, run); }
json::object Describe(RecordRequestEmailChangeRequestEvent& e, RunContext& run) { return DescribeEmail(e, run); }
json::object Describe(RecordConfirmEmailChangeRequestEvent& e, RunContext& run) { return DescribeEmail(e, run); }

json::object Describe(RecordCreateOTPRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  TextSlot(run, event, "password", e.password);
  return event;
}

json::object Describe(RecordAuthWithOTPRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordMember(run, event, "record", e.record);
  RecordMember(run, event, "otp", e.otp);
  return event;
}

json::object Describe(RecordsListRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSnapshot(event, e.collection);
  RecordsMember(run, event, "records", e.records);
  Slot(run, event, "result", "object", [&e] { return PageToJson(e.result); }, ReadOnly("result"));
  return event;
}

json::object Describe(CollectionsListRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  Slot(run, event, "collections", "value",
       [&e] {
         json::array out;
         for (const auto& collection : e.collections) {
           if (collection) out.push_back(collection->ToJson());
         }
         return json::value(std::move(out));
       },
       ReadOnly("collections"));
  Slot(run, event, "result", "object", [&e] { return PageToJson(e.result); }, ReadOnly("result"));
  return event;
}

json::object Describe(CollectionRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  CollectionSlot(run, event, "collection", [&e] { return e.collection.get(); });
  return event;
}

json::object Describe(CollectionsImportRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  Slot(run, event, "collectionsData", "value", [&e] { return json::value(e.collections_data); },
       [&e](const json::value& value) -> Result<void> {
         if (!value.is_array()) return Fail("collectionsData must be a list of collection objects");
         e.collections_data = value.as_array();
         return {};
       });
  BoolSlot(run, event, "deleteMissing", e.delete_missing);
  return event;
}

json::object Describe(BatchRequestEvent& e, RunContext& run) {
  json::object event;
  Request(run, event, e.request);
  Continue(run, e);
  Slot(run, event, "batch", "value",
       [&e] {
         json::array out;
         for (const auto& request : e.batch) {
           json::object headers;
           for (const auto& [name, value] : request.headers) headers[name] = value;
           out.push_back(json::object{{"method", request.method},
                                      {"url", request.url},
                                      {"body", request.body},
                                      {"headers", std::move(headers)}});
         }
         return json::value(std::move(out));
       },
       [&e](const json::value& value) -> Result<void> {
         if (!value.is_array() || value.as_array().size() != e.batch.size()) {
           return Fail("batch must be a list of as many requests as the batch has");
         }
         std::vector<InternalRequest> next = e.batch;
         for (size_t i = 0; i < next.size(); ++i) {
           const auto* item = value.as_array()[i].if_object();
           if (!item) return Fail("batch requests must be objects");
           if (const auto* method = item->if_contains("method"); method && method->is_string()) {
             next[i].method = method->as_string();
           }
           if (const auto* url = item->if_contains("url"); url && url->is_string()) next[i].url = url->as_string();
           if (const auto* body = item->if_contains("body"); body && body->is_object()) {
             next[i].body = body->as_object();
           }
           if (const auto* headers = item->if_contains("headers"); headers && headers->is_object()) {
             next[i].headers.clear();
             for (const auto& [name, header] : headers->as_object()) {
               if (header.is_string()) next[i].headers.emplace_back(std::string(name), std::string(header.as_string()));
             }
           }
         }
         e.batch = std::move(next);
         return {};
       });
  return event;
}

json::object Describe(BackupEvent& e, RunContext& run) {
  json::object event;
  run.app = e.app;
  Continue(run, e);
  TextSlot(run, event, "name", e.name);
  TextsSlot(run, event, "exclude", e.exclude);
  return event;
}

// The hooks (beside the serve hook and those of loader_bindings.cc) a hook
// file can bind, each under its script name.
#define ORVELL_JSVM_EVENT_PLAIN_HOOKS(X) \
  X(BackupCreate)                        \
  X(BackupRestore)                       \
  X(MailerSend)                          \
  X(RealtimeConnectRequest)              \
  X(RealtimeMessageSend)                 \
  X(RealtimeSubscribeRequest)            \
  X(SettingsListRequest)                 \
  X(SettingsUpdateRequest)               \
  X(CollectionsListRequest)              \
  X(CollectionViewRequest)               \
  X(CollectionCreateRequest)             \
  X(CollectionUpdateRequest)             \
  X(CollectionDeleteRequest)             \
  X(CollectionsImportRequest)            \
  X(BatchRequest)

#define ORVELL_JSVM_EVENT_TAGGED_HOOKS(X) \
  X(ModelValidate)                        \
  X(ModelCreate)                          \
  X(ModelCreateExecute)                   \
  X(ModelAfterCreateSuccess)              \
  X(ModelAfterCreateError)                \
  X(ModelUpdate)                          \
  X(ModelUpdateExecute)                   \
  X(ModelAfterUpdateSuccess)              \
  X(ModelAfterUpdateError)                \
  X(ModelDelete)                          \
  X(ModelDeleteExecute)                   \
  X(ModelAfterDeleteSuccess)              \
  X(ModelAfterDeleteError)                \
  X(RecordEnrich)                         \
  X(CollectionValidate)                   \
  X(CollectionCreate)                     \
  X(CollectionCreateExecute)              \
  X(CollectionAfterCreateSuccess)         \
  X(CollectionAfterCreateError)           \
  X(CollectionUpdate)                     \
  X(CollectionUpdateExecute)              \
  X(CollectionAfterUpdateSuccess)         \
  X(CollectionAfterUpdateError)           \
  X(CollectionDelete)                     \
  X(CollectionDeleteExecute)              \
  X(CollectionAfterDeleteSuccess)         \
  X(CollectionAfterDeleteError)           \
  X(MailerRecordPasswordResetSend)        \
  X(MailerRecordVerificationSend)         \
  X(MailerRecordEmailChangeSend)          \
  X(MailerRecordOTPSend)                  \
  X(MailerRecordAuthAlertSend)            \
  X(FileDownloadRequest)                  \
  X(FileTokenRequest)                     \
  X(RecordAuthRequest)                    \
  X(RecordAuthWithPasswordRequest)        \
  X(RecordAuthRefreshRequest)             \
  X(RecordRequestPasswordResetRequest)    \
  X(RecordConfirmPasswordResetRequest)    \
  X(RecordRequestVerificationRequest)     \
  X(RecordConfirmVerificationRequest)     \
  X(RecordRequestEmailChangeRequest)      \
  X(RecordConfirmEmailChangeRequest)      \
  X(RecordRequestOTPRequest)              \
  X(RecordAuthWithOTPRequest)             \
  X(RecordsListRequest)

void AddEventHookBinders(const std::shared_ptr<Runtime>& runtime, std::map<std::string, Binder>& binders) {
#define ORVELL_JSVM_BINDER(name) binders[MapName("On" #name)] = PlainBinder(runtime, &AppHooks::On##name);
  ORVELL_JSVM_EVENT_PLAIN_HOOKS(ORVELL_JSVM_BINDER)
#undef ORVELL_JSVM_BINDER
#define ORVELL_JSVM_BINDER(name) binders[MapName("On" #name)] = TaggedBinder(runtime, &AppHooks::On##name);
  ORVELL_JSVM_EVENT_TAGGED_HOOKS(ORVELL_JSVM_BINDER)
#undef ORVELL_JSVM_BINDER
}

}  // namespace orvell::jsvm
