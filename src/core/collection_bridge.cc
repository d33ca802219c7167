/*
 * Passes model events about collections on to the matching collection hooks. For each such event
 * Bridge builds a collection event and triggers its hook; that chain's last step resumes the model
 * chain, so collection handlers wrap the model handlers that follow. The fields are copied over
 * before and after each stage, which keeps the two events in step.
 */
#include "core/collection_bridge.h"

#include "core/app.h"
#include "core/collection_event.h"

namespace orvell {

// The id comes first, then the name, each left out when empty: id "abc" and name "posts" give
// {"abc", "posts"}. An event without a collection gives no tags.
std::vector<std::string> EventTags(const CollectionEvent& event) {
  std::vector<std::string> tags;
  if (const auto* collection = EventCollection(event)) {
    if (!collection->id().empty()) tags.push_back(collection->id());
    if (!collection->name.empty()) tags.push_back(collection->name);
  }
  return tags;
}

namespace {

constexpr int kBridgePriority = -99;

// Overloads let the templates below call CopyError for each pair of events; just the error events
// have something to copy.
void CopyError(const ModelEvent&, CollectionEvent&) {}
void CopyError(const ModelErrorEvent& from, CollectionErrorEvent& to) { to.error = from.error; }
void CopyError(const CollectionEvent&, ModelEvent&) {}
void CopyError(const CollectionErrorEvent& from, ModelErrorEvent& to) { to.error = from.error; }

template <class ModelEventT, class CollectionEventT>
void CopyBack(CollectionEventT& from, ModelEventT& to) {
  to.app = from.app;
  to.context = from.context;
  to.type = from.type;
  to.model = EventCollection(from);
  CopyError(from, to);
}

template <class ModelEventT, class CollectionEventT>
void Bridge(Hook<ModelEventT>& model_hook, Hook<CollectionEventT>& (AppHooks::*collection_hook)()) {
  model_hook.Bind(Handler<ModelEventT>{
      [collection_hook](ModelEventT& model_event) -> Result<void> {
        // Other models pass straight on along the model chain.
        auto* collection = ExactModelCast<collections::Collection>(model_event.model);
        if (collection == nullptr) return model_event.Next();
        auto* app = dynamic_cast<App*>(model_event.app);
        // The collection hooks are reached through App::Hooks(), so a bare DbApp cannot go
        // further.
        if (app == nullptr) return Fail("collection hooks need the application object, not a bare database app");

        CollectionEventT event;
        event.app = app;
        event.context = model_event.context;
        event.type = model_event.type;
        SetEventCollection(event, collection);
        CopyError(model_event, event);

        auto result = (app->Hooks().*collection_hook)().Trigger(
            event, {[&model_event](CollectionEventT& inner) -> Result<void> {
              // Copied before Next() so that later model handlers see what collection handlers
              // changed, such as a transactional app. The assignments after it carry changes the
              // other way, to collection handlers whose own Next() is about to return.
              CopyBack(inner, model_event);
              auto next = model_event.Next();
              inner.app = dynamic_cast<App*>(model_event.app);
              inner.context = model_event.context;
              inner.type = model_event.type;
              return next;
            }});
        // Needed again after the chain: handlers may change the event once their Next() returns,
        // or end the chain before its last step has copied anything.
        CopyBack(event, model_event);
        return result;
      },
      std::string(kCollectionSystemHookId), kBridgePriority});
}

}  // namespace

void BindCollectionModelBridge(AppHooks& hooks) {
  Bridge(hooks.ModelValidateHook(), &AppHooks::CollectionValidateHook);
  Bridge(hooks.ModelCreateHook(), &AppHooks::CollectionCreateHook);
  Bridge(hooks.ModelCreateExecuteHook(), &AppHooks::CollectionCreateExecuteHook);
  Bridge(hooks.ModelAfterCreateSuccessHook(), &AppHooks::CollectionAfterCreateSuccessHook);
  Bridge(hooks.ModelAfterCreateErrorHook(), &AppHooks::CollectionAfterCreateErrorHook);
  Bridge(hooks.ModelUpdateHook(), &AppHooks::CollectionUpdateHook);
  Bridge(hooks.ModelUpdateExecuteHook(), &AppHooks::CollectionUpdateExecuteHook);
  Bridge(hooks.ModelAfterUpdateSuccessHook(), &AppHooks::CollectionAfterUpdateSuccessHook);
  Bridge(hooks.ModelAfterUpdateErrorHook(), &AppHooks::CollectionAfterUpdateErrorHook);
  Bridge(hooks.ModelDeleteHook(), &AppHooks::CollectionDeleteHook);
  Bridge(hooks.ModelDeleteExecuteHook(), &AppHooks::CollectionDeleteExecuteHook);
  Bridge(hooks.ModelAfterDeleteSuccessHook(), &AppHooks::CollectionAfterDeleteSuccessHook);
  Bridge(hooks.ModelAfterDeleteErrorHook(), &AppHooks::CollectionAfterDeleteErrorHook);
}

}  // namespace orvell
