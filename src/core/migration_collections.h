#pragma once

#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/error.h"
#include "core/app.h"

namespace orvell {

// The collection changes that migrations make, for script migrations and
// for the native migration files written by the migrate command. Each works
// on the application it is given (inside a migration: the transactional
// one) and keeps the models alive until that transaction has ended, when
// their after-save hooks run.

// The application of a migration step.
Result<App*> MigrationApp(DbApp& db);

// Creates the collection of the JSON form `data`, or, when a stored
// collection has its id, decodes `data` over that one; saves it and gives
// back the stored JSON form.
Result<boost::json::object> SaveCollectionJson(App& app, const boost::json::value& data);
Result<boost::json::object> SaveCollectionMarshaledJson(App& app, std::string_view json_text);

// Deletes the collection with that id or name.
Result<void> DeleteCollectionByNameOrId(App& app, std::string_view name_or_id);

}  // namespace orvell
