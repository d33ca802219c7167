#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apis/request_event.h"
#include "filter/provider.h"
#include "jsvm/script_vm.h"
#include "mail/message.h"
#include "realtime/client.h"
#include "records/record.h"
#include "settings/settings.h"

namespace orvell::jsvm {

// Builders of the description a script event object is made from (see
// __event in the core script): they fill the run's slots and records and
// list them in `event`.

using Getter = std::function<boost::json::value()>;
using Setter = std::function<Result<void>(const boost::json::value&)>;

// Declares the member `name` of the script event ("value": read and
// assigned as a whole; "object": its keys read and assigned one by one).
void Slot(RunContext& run, boost::json::object& event, const std::string& name, const char* kind, Getter get,
          Setter set = nullptr);
// A setter that fails with "<name> cannot be assigned".
Setter ReadOnly(std::string name);

void TextSlot(RunContext& run, boost::json::object& event, const std::string& name, std::string& field,
              bool writable = true);
void BoolSlot(RunContext& run, boost::json::object& event, const std::string& name, bool& field);
void TextsSlot(RunContext& run, boost::json::object& event, const std::string& name, std::vector<std::string>& field);
// Milliseconds in script.
void DurationSlot(RunContext& run, boost::json::object& event, const std::string& name,
                  std::chrono::milliseconds& field);
void ErrorSlot(RunContext& run, boost::json::object& event, const Error& error);

// Record proxies under `name` (null for none); shared records are kept
// alive by the run.
void RecordMember(RunContext& run, boost::json::object& event, const std::string& name, const RecordPtr& record);
void RecordMember(RunContext& run, boost::json::object& event, const std::string& name, Record* record);
void RecordsMember(RunContext& run, boost::json::object& event, const std::string& name,
                   const std::vector<RecordPtr>& list);

// A collection handlers may change: its JSON form, decoded back on assignment.
void CollectionSlot(RunContext& run, boost::json::object& event, const std::string& name,
                    std::function<collections::Collection*()> collection);
// A collection script only reads, as a plain snapshot ("collection").
void CollectionSnapshot(boost::json::object& event, const CollectionPtr& collection);

// The request part: the run's application and request, and the requester.
void Request(RunContext& run, boost::json::object& event, RequestEvent* request);

// The event's continuation for e.next().
template <class EventT>
void Continue(RunContext& run, EventT& e) {
  run.next = [&e] { return e.Next(); };
}

boost::json::value PageToJson(const filter::PageInfo& page);
// Settings as their masked JSON (no secrets); a writable slot reads the
// assigned JSON over a copy and stores it.
void SettingsSlot(RunContext& run, boost::json::object& event, const std::string& name,
                  std::unique_ptr<settings::Settings>& settings, bool writable);
void MessageSlot(RunContext& run, boost::json::object& event, mail::Message& message);
// The realtime client: its id and subscriptions, read only.
void ClientSlot(RunContext& run, boost::json::object& event, const realtime::ClientPtr& client);

}  // namespace orvell::jsvm
