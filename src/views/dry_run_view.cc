/*
 * Runs a view query on trial and returns its fields with a sample of records. DryRunView prepares
 * the query, reads the records and checks their ids before it fills the result, so a failing step
 * yields an error and no partial result.
 */
#include "views/dry_run_view.h"

#include <boost/json/array.hpp>

#include "core/view_dry_run.h"
#include "records/record_query.h"

namespace orvell {

boost::json::object DryRunViewResult::ToJson() const {
  // An empty sample still appears as an empty array.
  boost::json::array records;
  for (const auto& record : sample) records.push_back(record->PublicExport());
  boost::json::object out;
  out["fields"] = fields.ToJson();
  out["sample"] = std::move(records);
  return out;
}

Result<DryRunViewResult> DryRunView(App& app, std::string_view query, int64_t limit) {
  auto dry_run = PrepareViewDryRun(app, query, limit);
  if (!dry_run) return Fail(dry_run.error());
  auto records = ScanRecords(dry_run->collection, dry_run->query.Build());
  if (!records) return Fail(records.error().Wrap("failed to retrieve query records"));

  std::vector<std::string> ids;
  ids.reserve(records->size());
  for (const auto& record : *records) ids.push_back(record->id());
  if (auto checked = CheckViewSampleIds(ids); !checked) return Fail(checked.error());

  DryRunViewResult result;
  result.fields = dry_run->collection->fields;
  // The records are moved out last, after their ids were collected.
  result.sample = std::move(*records);
  return result;
}

}  // namespace orvell
