#pragma once

#include <memory>
#include <vector>

#include <boost/json/array.hpp>

#include "apis/request_event.h"
#include "collections/collection.h"
#include "filter/provider.h"
#include "hook/event.h"

namespace orvell {

// The hook events of the collections API. Each carries the request event it
// belongs to. The collections are the handler's own copies: handlers may
// change them before the final action saves them.
struct CollectionsListRequestEvent : Event {
  RequestEvent* request = nullptr;
  std::vector<std::shared_ptr<collections::Collection>> collections;
  filter::PageInfo result;
};

struct CollectionRequestEvent : Event {
  RequestEvent* request = nullptr;
  std::shared_ptr<collections::Collection> collection;
};

struct CollectionsImportRequestEvent : Event {
  RequestEvent* request = nullptr;
  // The submitted collection objects.
  boost::json::array collections_data;
  bool delete_missing = false;
};

}  // namespace orvell
