#include "core/settings_handlers.h"

#include "core/app.h"
#include "db/model.h"
#include "hook/app_hooks.h"

namespace orvell {
namespace {

constexpr const char* kHandlerId = "__klSettingsSystemHook__";

// After the row was stored: the application the event ran on reloads it.
Result<void> ReloadAfterSave(ModelEvent& event) {
  if (auto next = event.Next(); !next) return next;
  if (event.model == nullptr || event.model->PK() != "settings") return {};
  auto* app = dynamic_cast<App*>(event.app);
  if (app == nullptr) return {};
  app->Settings().MarkAsNotNew();
  return app->ReloadSettings();
}

}  // namespace

void BindSettingsSystemHandlers(AppHooks& hooks) {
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
