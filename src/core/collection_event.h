#pragma once

#include "collections/collection.h"
#include "hook/events.h"

namespace orvell {

// Accessors of the collection an event carries.
inline collections::Collection* EventCollection(const CollectionEvent& event) { return event.collection; }
inline void SetEventCollection(CollectionEvent& event, collections::Collection* collection) {
  event.collection = collection;
}

}  // namespace orvell
