#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "collections/collection.h"
#include "collections/fields_list.h"
#include "core/app.h"
#include "db/table_ops.h"

namespace orvell {

// What one result column of a view query becomes.
struct ViewQueryField {
  // The field the view column gets.
  std::unique_ptr<collections::Field> field;
  // The collection the column comes from, when it comes from a known one.
  CollectionPtr collection;
  // The source field, when the column plainly references an existing field.
  std::unique_ptr<collections::Field> original;
};

// The standard "id" field of a view: a required system text primary key.
std::unique_ptr<collections::Field> NewViewIdField();
// The field of a column that maps to nothing known: JSON, maxSize 1.
std::unique_ptr<collections::Field> NewViewFallbackField(std::string_view name);

// Maps the result columns of `query` to fields by their alias (a later
// duplicate alias replaces an earlier one). Columns taken from a collection's
// field inherit a copy of it; counts, totals and casts get a fitting type;
// everything else falls back to JSON.
Result<std::map<std::string, ViewQueryField>> ParseViewQueryToFields(App& app, std::string_view query);

// The columns SQLite reports for `query`, read through a temporary view that
// is dropped again on every path.
Result<std::vector<TableInfoRow>> ViewQueryTableInfo(App& app, std::string_view query);

// The fields a view over `query` gets: one per real result column, in column
// order. Fails when no column is named "id".
Result<collections::FieldsList> CreateViewFields(App& app, std::string_view query);

}  // namespace orvell
