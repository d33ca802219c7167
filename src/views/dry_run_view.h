#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "collections/fields_list.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell {

// What a view over a query would be: its fields and up to `limit` of its
// records.
struct DryRunViewResult {
  collections::FieldsList fields;
  std::vector<RecordPtr> sample;

  // {"fields": [...], "sample": [...]} with the records in their public form.
  boost::json::object ToJson() const;
};

// Runs `query` as a view would without creating one: computes the fields,
// checks their settings and reads up to `limit` records, whose ids must be
// non-empty and distinct. Collection validation and the dry-run API read 10.
Result<DryRunViewResult> DryRunView(App& app, std::string_view query, int64_t limit);

}  // namespace orvell
