#pragma once

#include "base/error.h"
#include "collections/collection.h"
#include "db/db_app.h"

namespace orvell {

// Brings the record table of `collection` from `old_state` (null when there
// is none) to the new schema, in one transaction on data.db: creates the
// table, or renames it, drops, adds and renames columns (through temporary
// names so that two fields may swap names), converts columns whose
// single/multiple kind changed, and re-creates the indexes. Index statements
// that fail are returned as a validation error map under "indexes". View
// collections are skipped.
Result<void> SyncRecordTableSchema(DbApp& app, const collections::Collection& collection,
                                   const collections::Collection* old_state);

}  // namespace orvell
