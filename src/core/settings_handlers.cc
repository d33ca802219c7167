/*
 * Keeps the live settings in step with stored data through hook handlers. A successful create or
 * update of the "settings" row makes the application reload it, and deleting that row is refused
 * before the rest of the chain runs. When a collection is renamed, the rate limit labels that
 * start with its old name are rewritten and the settings are saved.
 */
#include "core/settings_handlers.h"

#include "core/app.h"
#include "db/persistence.h"
#include "collections/collection.h"
#include "db/model.h"
#include "hook/app_hooks.h"

namespace orvell {
namespace {

constexpr const char* kHandlerId = "__klSettingsSystemHook__";

// After the row was stored: the application the event ran on reloads it.
Result<void> ReloadAfterSave(ModelEvent& event) {
  // The remaining handlers run first, and their failure prevents the reload.
  if (auto next = event.Next(); !next) return next;
  if (event.model == nullptr || event.model->PK() != "settings") return {};
  auto* app = dynamic_cast<App*>(event.app);
  if (app == nullptr) return {};
  app->Settings().MarkAsNotNew();
  return app->ReloadSettings();
}

// A renamed collection keeps its rate limit rules: "old:tag" labels become
// "new:tag".
Result<void> RenameRateLimitLabels(CollectionEvent& event) {
  App* app = event.app;
  if (app == nullptr || event.collection == nullptr) return event.Next();
  std::string old_name;
  if (!event.collection->IsNew()) {
    // The old name has to be read before event.Next(), while the cache still holds the collection
    // as it was. The lookup uses the last saved key, which finds it even if the id is being
    // changed. A new collection has no old name and leaves it empty.
    auto old = app->FindCachedCollectionByNameOrId(event.collection->LastSavedPK());
    if (!old) return Fail(old.error().Wrap("failed to retrieve old cached collection"));
    old_name = (*old)->name;
  }
  if (auto next = event.Next(); !next) return next;
  const std::string& new_name = event.collection->name;
  if (old_name.empty() || old_name == new_name) return {};

  // The rules are edited in a copy, so the live settings stay untouched unless a label really
  // changed.
  auto record = app->Settings().Get();
  bool changed = false;
  for (auto& rule : record.rate_limits.rules) {
    // The colon belongs to the match: renaming "posts" to "news" turns "posts:list" into
    // "news:list", while "posts2:list" and a bare "posts" stay. The extra 1 in the replaced length
    // covers that colon.
    if (!rule.label.starts_with(old_name + ":")) continue;
    rule.label.replace(0, old_name.size() + 1, new_name + ":");
    changed = true;
  }
  if (!changed) return {};
  app->Settings().Set(std::move(record));
  return Save(*app, app->Settings());
}

}  // namespace

void BindSettingsSystemHandlers(AppHooks& hooks) {
  hooks.CollectionUpdateHook().Bind(Handler<CollectionEvent>{RenameRateLimitLabels, kHandlerId, 99});
  hooks.OnModelAfterCreateSuccess({"_params"}).Bind(Handler<ModelEvent>{ReloadAfterSave, kHandlerId, -999});
  hooks.OnModelAfterUpdateSuccess({"_params"}).Bind(Handler<ModelEvent>{ReloadAfterSave, kHandlerId, -999});
  hooks.OnModelDelete({"_params"}).Bind(Handler<ModelEvent>{
      [](ModelEvent& event) -> Result<void> {
        if (event.model != nullptr && event.model->PK() == "settings")
          return Fail("the app params settings cannot be deleted");
        return event.Next();
      },
      kHandlerId, -999});
}

}  // namespace orvell
