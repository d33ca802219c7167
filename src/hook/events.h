#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "hook/event.h"
#include "tools/context.h"

namespace orvell {

// Owned by the libraries above this one; events only point at them.
class App;         // the application object
class DbApp;       // the database side of the application (db library)
class Model;       // a persistable object (db library)
namespace collections {
class Collection;  // a collection definition
}  // namespace collections
class Record;  // a collection record

// The kinds of ModelEvent::type and its record and collection variants.
inline constexpr std::string_view kModelEventCreate = "create";
inline constexpr std::string_view kModelEventUpdate = "update";
inline constexpr std::string_view kModelEventDelete = "delete";
inline constexpr std::string_view kModelEventValidate = "validate";

struct BootstrapEvent : Event {
  App* app = nullptr;
};

struct TerminateEvent : Event {
  App* app = nullptr;
  bool is_restart = false;
};

struct BackupEvent : Event {
  App* app = nullptr;
  Context context;
  std::string name;
  std::vector<std::string> exclude;
};

struct SettingsReloadEvent : Event {
  App* app = nullptr;
};

// A model being validated, created, updated or deleted. `app` is the
// application the operation runs on (a transactional copy inside a
// transaction); handlers may replace it and `context`.
struct ModelEvent : Event {
  DbApp* app = nullptr;
  Model* model = nullptr;
  Context context;
  std::string type;
};

struct ModelErrorEvent : ModelEvent {
  Error error;
};

struct RecordEvent : Event {
  App* app = nullptr;
  Record* record = nullptr;
  Context context;
  std::string type;
};

struct RecordErrorEvent : RecordEvent {
  Error error;
};

struct CollectionEvent : Event {
  App* app = nullptr;
  collections::Collection* collection = nullptr;
  Context context;
  std::string type;
};

struct CollectionErrorEvent : CollectionEvent {
  Error error;
};

// The tags of an event for tagged hooks. Models: their own hook tags, else
// their table name (db library). Records: collection name, then id.
// Collections: id, then name, each only when non-empty. Defined by the
// library that owns the tagged type.
std::vector<std::string> EventTags(const ModelEvent& event);
std::vector<std::string> EventTags(const RecordEvent& event);
std::vector<std::string> EventTags(const CollectionEvent& event);
// The same test as matching EventTags, without listing a model's tags.
bool EventHasAnyTag(const ModelEvent& event, const std::vector<std::string>& tags);

}  // namespace orvell
