/*
 * Holds the default validation steps, the row read that ends in PostScan, and the tag lookups that
 * match a model event by its HookTags or, without them, by its table name.
 */
#include "db/model.h"

#include <algorithm>

#include "hook/events.h"

namespace orvell {

Result<void> Model::PreValidate(const Context&, DbApp&) { return {}; }
Result<void> Model::PostValidate(const Context&, DbApp&) { return {}; }

Result<void> ScanModel(Model& model, const RowView& row) {
  // PostScan is skipped after a failed scan, so a half-read BaseModel is not marked as stored.
  if (auto ok = model.ScanRow(row); !ok) return ok;
  model.PostScan();
  return {};
}

std::vector<std::string> EventTags(const ModelEvent& event) {
  if (event.model == nullptr) return {};
  if (auto tags = event.model->HookTags()) return *tags;
  return {std::string(event.model->TableName())};
}

bool EventHasAnyTag(const ModelEvent& event, const std::vector<std::string>& tags) {
  if (event.model == nullptr) return false;
  auto listed = [&tags](std::string_view tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); };
  // An empty HookTags list matches nothing; the table name stands in for nullopt alone.
  if (auto own = event.model->HookTags()) return std::any_of(own->begin(), own->end(), listed);
  return listed(event.model->TableName());
}

}  // namespace orvell
