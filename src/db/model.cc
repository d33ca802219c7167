#include "db/model.h"

#include "hook/events.h"

namespace orvell {

Result<void> Model::PreValidate(const Context&, DbApp&) { return {}; }
Result<void> Model::PostValidate(const Context&, DbApp&) { return {}; }

Result<void> ScanModel(Model& model, const RowView& row) {
  if (auto ok = model.ScanRow(row); !ok) return ok;
  model.PostScan();
  return {};
}

std::vector<std::string> EventTags(const ModelEvent& event) {
  if (event.model == nullptr) return {};
  if (auto tags = event.model->HookTags()) return *tags;
  return {std::string(event.model->TableName())};
}

}  // namespace orvell
