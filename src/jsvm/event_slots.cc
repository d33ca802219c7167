// The members of script event objects: slots that read and write the
// native event while the run lasts, and record members.

#include "jsvm/event_slots.h"

#include <boost/json/serialize.hpp>

#include "jsvm/hook_binder.h"
#include "realtime/client.h"
#include "jsvm/message_json.h"
#include "jsvm/native_args.h"
#include "settings/settings_json.h"

namespace orvell::jsvm {

namespace json = boost::json;

// Declares the member `name` of the script event ("value": read and
// assigned as a whole; "object": its keys read and assigned one by one).
void Slot(RunContext& run, json::object& event, const std::string& name, const char* kind, Getter get,
          Setter set) {
  run.slots[name] = EventSlot{std::move(get), std::move(set)};
  if (!event.contains("slots")) event["slots"] = json::array();
  event["slots"].as_array().push_back(json::array{json::value(name), json::value(kind)});
}

Setter ReadOnly(std::string name) {
  return [name](const json::value&) -> Result<void> { return Fail(name + " cannot be assigned"); };
}

void TextSlot(RunContext& run, json::object& event, const std::string& name, std::string& field,
              bool writable) {
  Setter set = writable ? Setter([&field, name](const json::value& value) -> Result<void> {
    if (!value.is_string()) return Fail(name + " must be a text");
    field = std::string(value.as_string());
    return {};
  })
                        : ReadOnly(name);
  Slot(run, event, name, "value", [&field] { return json::value(field); }, std::move(set));
}

void BoolSlot(RunContext& run, json::object& event, const std::string& name, bool& field) {
  Slot(run, event, name, "value", [&field] { return json::value(field); },
       [&field, name](const json::value& value) -> Result<void> {
         if (!value.is_bool()) return Fail(name + " must be a boolean");
         field = value.as_bool();
         return {};
       });
}

void TextsSlot(RunContext& run, json::object& event, const std::string& name, std::vector<std::string>& field) {
  Slot(run, event, name, "value",
       [&field] {
         json::array out;
         for (const auto& item : field) out.emplace_back(item);
         return json::value(std::move(out));
       },
       [&field, name](const json::value& value) -> Result<void> {
         if (!value.is_array()) return Fail(name + " must be a list of texts");
         std::vector<std::string> next;
         for (const auto& item : value.as_array()) {
           if (!item.is_string()) return Fail(name + " must be a list of texts");
           next.emplace_back(item.as_string());
         }
         field = std::move(next);
         return {};
       });
}

void ErrorSlot(RunContext& run, json::object& event, const Error& error) {
  Slot(run, event, "error", "value", [&error] { return json::value(error.message()); }, ReadOnly("error"));
}

void RecordMember(RunContext& run, json::object& event, const std::string& name, const RecordPtr& record) {
  if (!event.contains("records")) event["records"] = json::object();
  if (!record) {
    event["records"].as_object()[name] = nullptr;
    return;
  }
  run.owned.push_back(record);
  event["records"].as_object()[name] = run.AddRecord(record.get());
}

void RecordMember(RunContext& run, json::object& event, const std::string& name, Record* record) {
  if (!event.contains("records")) event["records"] = json::object();
  event["records"].as_object()[name] = record ? json::value(run.AddRecord(record)) : json::value(nullptr);
}

void RecordsMember(RunContext& run, json::object& event, const std::string& name, const std::vector<RecordPtr>& list) {
  if (!event.contains("records")) event["records"] = json::object();
  json::array indexes;
  for (const auto& record : list) {
    if (!record) continue;
    run.owned.push_back(record);
    indexes.emplace_back(run.AddRecord(record.get()));
  }
  event["records"].as_object()[name] = std::move(indexes);
}

// A collection handlers may change: its JSON form, decoded back on assignment.
void CollectionSlot(RunContext& run, json::object& event, const std::string& name,
                    std::function<collections::Collection*()> collection) {
  Slot(run, event, name, "object",
       [collection] {
         auto* c = collection();
         return c ? json::value(c->ToJson()) : json::value(nullptr);
       },
       [collection, name](const json::value& value) -> Result<void> {
         auto* c = collection();
         if (!c) return Fail("the event has no " + name);
         if (auto decoded = c->UnmarshalJson(value); !decoded) return Fail(decoded.error().Wrap(name));
         return {};
       });
}

// A collection script only reads, as a plain snapshot.
void CollectionSnapshot(json::object& event, const CollectionPtr& collection) {
  if (collection) event["collection"] = collection->ToJson();
}

void Request(RunContext& run, json::object& event, RequestEvent* request) {
  if (!request) return;
  run.app = request->app;
  run.request = request;
  AddRequester(*request, run, event);
}

json::value PageToJson(const filter::PageInfo& page) {
  return json::object{{"page", page.page},
                      {"perPage", page.per_page},
                      {"totalItems", page.total_items},
                      {"totalPages", page.total_pages}};
}

void SettingsSlot(RunContext& run, json::object& event, const std::string& name,
                  std::unique_ptr<settings::Settings>& settings, bool writable) {
  Setter set = ReadOnly(name);
  if (writable) {
    set = [&settings, name](const json::value& value) -> Result<void> {
      if (!settings) return Fail("the event has no " + name);
      settings::SettingsRecord next = settings->Get();
      if (auto read = settings::ReadSettingsJson(value, next); !read) return Fail(read.error().Wrap(name));
      settings->Set(std::move(next));
      return {};
    };
  }
  Slot(run, event, name, "object",
       [&settings] { return settings ? json::value(settings->MaskedJson()) : json::value(nullptr); },
       std::move(set));
}

void MessageSlot(RunContext& run, json::object& event, mail::Message& message) {
  Slot(run, event, "message", "object", [&message] { return json::value(MessageToJson(message)); },
       [&message](const json::value& value) -> Result<void> { return MessageFromJson(value, message); });
}

void ClientSlot(RunContext& run, json::object& event, const realtime::ClientPtr& client) {
  Slot(run, event, "client", "object",
       [client]() -> json::value {
         if (!client) return nullptr;
         json::array subscriptions;
         for (const auto& subscription : client->Subscriptions()) subscriptions.emplace_back(subscription.text);
         return json::object{{"id", client->Id()}, {"subscriptions", std::move(subscriptions)}};
       },
       ReadOnly("client"));
}

void DurationSlot(RunContext& run, json::object& event, const std::string& name, std::chrono::milliseconds& field) {
  Slot(run, event, name, "value", [&field] { return json::value(field.count()); },
       [&field, name](const json::value& value) -> Result<void> {
         if (!value.is_number()) return Fail(name + " must be a number of milliseconds");
         field = std::chrono::milliseconds(args::IntegerOf(value));
         return {};
       });
}


}  // namespace orvell::jsvm
