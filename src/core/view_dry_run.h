#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "collections/collection.h"
#include "core/app.h"
#include "db/builder.h"

namespace orvell {

// The dry run of a view query shared by collection validation (which only
// needs to know that it passes) and the preview that returns sample records:
// an unsaved view collection with the query's fields and the statement that
// reads its rows.
struct ViewDryRun {
  std::shared_ptr<collections::Collection> collection;
  // SELECT of the collection's rows, at most `limit` of them.
  SelectQuery query;
};

// Normalises the query, computes its fields, checks each field's settings
// within a temporary view collection and builds the sample query.
Result<ViewDryRun> PrepareViewDryRun(App& app, std::string_view query, int64_t limit);

// The sample rows must have non-empty and distinct ids.
Result<void> CheckViewSampleIds(const std::vector<std::string>& ids);

// The whole dry run without building records: the fields the view would get,
// or why the query cannot back a view.
Result<collections::FieldsList> CheckViewQuery(App& app, std::string_view query, int64_t limit);

}  // namespace orvell
