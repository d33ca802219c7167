#pragma once

#include <string_view>

#include <boost/json/array.hpp>

#include "base/error.h"
#include "core/app.h"

namespace orvell {

// Imports a set of collections (JSON objects in the collection JSON form) in
// one transaction. A collection that exists (by id, else by name) is updated
// with the members present in its item, keeping the fields the item does
// not list: its system fields always, and every other field unless
// `delete_missing`. With `delete_missing` the stored non-system collections
// missing from the list are deleted too. Integrity checks are off while
// saving; every imported collection is validated once all are saved, and the
// first invalid one rolls the whole import back with a validation error map
// holding "collections" ("validation_collections_import_failure").
Result<void> ImportCollections(App& app, const boost::json::array& collections, bool delete_missing);

// The same for a JSON text holding an array of collection objects.
Result<void> ImportCollectionsByMarshaledJson(App& app, std::string_view json, bool delete_missing);

}  // namespace orvell
