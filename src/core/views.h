#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "collections/collection.h"
#include "core/app.h"

namespace orvell {

// The SQL views behind view collections. A view query is SQL written by a
// superuser; running it is the point, but it must stay one SELECT statement:
// every statement that embeds it is checked to be a single statement after
// the builder notation is expanded, so no text in a query can end the
// statement and start another (a write, an ATTACH, a PRAGMA).

// Fails unless `sql` (as SQLite will see it, notation expanded) is a single
// statement.
Result<void> CheckViewStatement(std::string_view sql);

// (Re)creates the SQL view `name` over `query` in one transaction. SQLite
// reports most errors of a view only when it is read, so the new view's
// columns are read once and a failing view is dropped again.
Result<void> SaveView(DbApp& app, std::string_view name, std::string_view query);

// Drops the SQL view `name` if it exists (never a table).
Result<void> DeleteView(DbApp& app, std::string_view name);

// `query` unchanged when its "id" column is already declared TEXT; otherwise
// wrapped so that the view returns its id column as text.
Result<std::string> NormalizeViewQueryId(App& app, std::string_view query);

// The view part of saving a view collection, run inside the save's
// transaction before the collection row is written: computes the fields from
// the query, drops the view named like `old` (when given), creates the view
// with the id column normalised to text and gives the collection the fields.
Result<void> SyncViewForSave(App& app, collections::Collection& collection, const collections::Collection* old);

// Recomputes the fields of the view collection `collection` from its query,
// replaces the SQL view (dropping the one named like `old` first, when
// given) and saves the collection, all in one transaction.
Result<void> SaveViewCollection(App& app, collections::Collection& collection,
                                const collections::Collection* old = nullptr);

// Re-saves every view collection (other than `exclude_ids`) whose fields,
// recomputed from its query, differ from the stored ones. A view whose query
// fails aborts the whole re-save.
Result<void> ResaveViewsWithChangedFields(App& app, const std::vector<std::string>& exclude_ids = {});

}  // namespace orvell
