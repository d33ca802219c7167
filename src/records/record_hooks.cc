/*
 * Turns the model hooks into record hooks and puts the built-in record behaviour on them. A model
 * event that carries a Record enters Bridge, which triggers the matching record hook and runs the
 * rest of the model chain as that hook's last step. The handlers bound on the record hooks wrap
 * their work in the interceptors of the record's fields, with validation, saving or the delete
 * cascade innermost. App and context are copied between the two events in both directions, since a
 * handler may swap the app for a transactional one. Superuser records and their collection get
 * extra rules on the same hooks.
 */
#include "records/record_hooks.h"

#include <fmt/format.h>

#include "core/app.h"
#include "core/collection_handlers.h"
#include "core/event_transaction.h"
#include "dbutils/validators.h"
#include "hook/events.h"
#include "records/record.h"
#include "records/record_cascade.h"
#include "records/record_files.h"
#include "records/record_query.h"
#include "router/api_error.h"
#include "validation/errors.h"

namespace orvell {

// An event without a record gets an empty list, since there is no collection to name.
std::vector<std::string> EventTags(const RecordEvent& event) {
  if (event.record == nullptr) return {};
  return {event.record->collection()->name, event.record->collection()->id()};
}

namespace {

// Handlers bound with a priority between these two sit between the system's early and late steps.
constexpr int kBefore = -99;
constexpr int kAfter = 99;

// Shared by the bridge and interceptor handlers. The superuser handlers carry ids of their own, as
// they are bound on some of the same hooks.
std::string HookId() { return std::string(kRecordSystemHookId); }

// --- bridge from the model hooks ---------------------------------------------

void CopyError(const ModelEvent&, RecordEvent&) {}
// The overload is picked by event type. Plain events have no error to carry, so their versions do
// nothing, which lets one Bridge template serve both kinds.
void CopyError(const ModelErrorEvent& from, RecordErrorEvent& to) { to.error = from.error; }
void CopyError(const RecordEvent&, ModelEvent&) {}
void CopyError(const RecordErrorEvent& from, ModelErrorEvent& to) { to.error = from.error; }

// Hands the record event's state to the model event. This is needed before the model chain goes on
// and again once the record hook has returned, as record handlers may change the app or context on
// either side of Next.
template <class ModelEventT, class RecordEventT>
void CopyBack(RecordEventT& from, ModelEventT& to) {
  to.app = from.app;
  to.context = from.context;
  to.type = from.type;
  CopyError(from, to);
}

// Binds a model handler that runs the whole record hook inside itself. Record handlers run up to
// their Next, then the remaining model handlers run, then the record handlers finish. A record
// handler that returns without calling Next therefore stops the model chain too.
template <class ModelEventT, class RecordEventT>
void Bridge(Hook<ModelEventT>& model_hook, Hook<RecordEventT>& (AppHooks::*record_hook)()) {
  model_hook.Bind(Handler<ModelEventT>{
      [record_hook](ModelEventT& model_event) -> Result<void> {
        // Models that are not records go on untouched, since the model hooks serve them as well.
        auto* record = ExactModelCast<Record>(model_event.model);
        if (record == nullptr) return model_event.Next();
        auto* app = dynamic_cast<App*>(model_event.app);
        if (app == nullptr) return Fail("record hooks need the application object, not a bare database app");
        // Inside a transaction the after-commit events still point at the
        // record; a shared record is kept alive until the transaction ended.
        if (TxAppInfo* tx = app->TxInfo()) {
          // The lock gives null for a record that no shared_ptr owns; its lifetime can't be
          // extended here.
          if (auto keep = record->weak_from_this().lock()) {
            tx->OnComplete([keep = std::move(keep)](const Error*) -> Result<void> { return {}; });
          }
        }

        RecordEventT event;
        event.app = app;
        event.record = record;
        event.context = model_event.context;
        event.type = model_event.type;
        CopyError(model_event, event);

        auto result = (app->Hooks().*record_hook)().Trigger(
            event, {[&model_event](RecordEventT& inner) -> Result<void> {
              CopyBack(inner, model_event);
              auto next = model_event.Next();
              // The model chain may have left another app or context behind, and the record
              // handlers still to finish must work with the current one.
              inner.app = dynamic_cast<App*>(model_event.app);
              inner.context = model_event.context;
              inner.type = model_event.type;
              return next;
            }});
        // Runs on failure too. A handler such as the superuser delete guard puts the original app
        // back after Next, and without this copy the model event would keep the app of a
        // transaction that has ended.
        CopyBack(event, model_event);
        return result;
      },
      HookId(), kBefore});
}

// Both sides of a pair must name the same stage. The compiler can't tell a mix-up, because create
// and update hooks share the same event types.
void BindBridge(AppHooks& hooks) {
  Bridge(hooks.ModelValidateHook(), &AppHooks::RecordValidateHook);
  Bridge(hooks.ModelCreateHook(), &AppHooks::RecordCreateHook);
  Bridge(hooks.ModelCreateExecuteHook(), &AppHooks::RecordCreateExecuteHook);
  Bridge(hooks.ModelAfterCreateSuccessHook(), &AppHooks::RecordAfterCreateSuccessHook);
  Bridge(hooks.ModelAfterCreateErrorHook(), &AppHooks::RecordAfterCreateErrorHook);
  Bridge(hooks.ModelUpdateHook(), &AppHooks::RecordUpdateHook);
  Bridge(hooks.ModelUpdateExecuteHook(), &AppHooks::RecordUpdateExecuteHook);
  Bridge(hooks.ModelAfterUpdateSuccessHook(), &AppHooks::RecordAfterUpdateSuccessHook);
  Bridge(hooks.ModelAfterUpdateErrorHook(), &AppHooks::RecordAfterUpdateErrorHook);
  Bridge(hooks.ModelDeleteHook(), &AppHooks::RecordDeleteHook);
  Bridge(hooks.ModelDeleteExecuteHook(), &AppHooks::RecordDeleteExecuteHook);
  Bridge(hooks.ModelAfterDeleteSuccessHook(), &AppHooks::RecordAfterDeleteSuccessHook);
  Bridge(hooks.ModelAfterDeleteErrorHook(), &AppHooks::RecordAfterDeleteErrorHook);
}

// --- field interceptors ------------------------------------------------------

// Runs `action` wrapped in the interceptors of the record's fields: the last
// field's interceptor runs first, the first field's calls `action`.
Result<void> Intercepted(RecordEvent& event, std::string_view name, std::function<Result<void>()> action) {
  const auto& fields = event.record->collection()->fields;
  // Each pass moves the action built so far into a new closure, so fields a and b give
  // b(a(action)). The closures hold the event by reference, which works because the chain runs
  // before this function returns.
  for (const auto& field : fields) {
    // File fields store and delete files, which needs the application's
    // storage: their lifecycle lives in the record layer.
    if (const auto* file = dynamic_cast<const collections::FileField*>(field.get())) {
      action = [file, &event, name, inner = std::move(action)]() {
        return InterceptFileField(*file, event.context, *event.app, *event.record, name, inner);
      };
      continue;
    }
    action = [&field = *field, &event, name, inner = std::move(action)]() {
      return field.Intercept(event.context, *event.app, *event.record, name, inner);
    };
  }
  return action();
}

// Binds a handler that runs the action through the field interceptors with `then` innermost, or
// plain event.Next() when there is none. A given `then` must call Next itself for the chain to go
// on. The name is kept as a view, so its text must outlive the hook, as the string literals passed
// below do.
template <class EventT>
void BindIntercepting(Hook<EventT>& hook, std::string_view name, int priority,
                      std::function<Result<void>(EventT&)> then = {}) {
  hook.Bind(Handler<EventT>{[name, then](EventT& event) -> Result<void> {
                              if (event.record == nullptr) return event.Next();
                              return Intercepted(event, name, [&event, &then] {
                                return then ? then(event) : event.Next();
                              });
                            },
                            HookId(), priority});
}

// --- validation and saving ---------------------------------------------------

Result<void> ValidateRecord(RecordEvent& event) {
  validation::Errors errors;
  // All fields are checked before returning, so the error lists each failing field by name. The
  // chain goes on only when none failed.
  for (const auto& field : event.record->collection()->fields) {
    if (auto failed = field->ValidateValue(event.context, *event.app, *event.record)) {
      errors.Set(field->name(), std::move(*failed));
    }
  }
  if (!errors.empty()) return std::unexpected(validation::ToError(std::move(errors)));
  return event.Next();
}

// Filed under "id", so a clash with another auth collection is reported like a failed check of
// that field.
validation::Errors IdError() {
  validation::Errors errors;
  errors.Set("id", validation::FieldError{"validation_invalid_auth_id", "Invalid or duplicated auth record id.", {}});
  return errors;
}

// Auth records: a changed password or email refreshes the token key (which
// invalidates earlier tokens) unless the key itself was changed, and ids are
// unique across every auth collection.
Result<void> CheckAuthRecordSave(RecordEvent& event) {
  App& app = *event.app;
  Record& record = *event.record;
  if (!record.IsNew()) {
    // Looked up by the key the row was last saved under, which still finds it when the record's id
    // has been changed since.
    auto stored = FindRecordById(app, record.collection(), record.LastSavedPK());
    if (!stored) return Fail(stored.error());
    bool password_changed = FieldValueText((*stored)->Get("password")) != FieldValueText(record.Get("password"));
    // Equal keys mean that no new one was set in this save. With the key unchanged and the email
    // changed from x to y, a new key is drawn; if the key was changed as well, that one stays.
    if ((*stored)->TokenKey() == record.TokenKey() && (password_changed || (*stored)->Email() != record.Email())) {
      record.RefreshTokenKey();
    }
  }
  auto auth_collections = app.FindAllCollections({std::string(collections::kCollectionTypeAuth)});
  if (!auth_collections) {
    return Fail(auth_collections.error().Wrap("unable to fetch the auth collections for cross-id unique check"));
  }
  for (const auto& other : *auth_collections) {
    // On an update the record's own row would match its id and be counted as a clash.
    if (other->id() == record.collection()->id()) continue;
    auto count = CountRecords(app, other, {"[[id]] = {:id}"}, {{"id", record.id()}});
    if (!count) return Fail(count.error());
    if (*count > 0) return std::unexpected(validation::ToError(IdError()));
  }
  return {};
}

// The innermost step of both execute actions. File fields have uploaded by the time it runs, so an
// error returned here, from the auth check or from the write, makes their interceptors delete the
// new files again.
Result<void> SaveRecord(RecordEvent& event) {
  if (event.record->collection()->IsAuth()) {
    if (auto checked = CheckAuthRecordSave(event); !checked) return checked;
  }
  auto saved = event.Next();
  if (saved) return saved;
  const auto& collection = *event.record->collection();
  return std::unexpected(
      dbutils::NormalizeUniqueIndexError(saved.error(), collection.name, collection.fields.FieldNames()));
}

// References are looked up before the transaction opens, so a failed lookup ends the delete before
// the cascade has touched anything. The cascade gets the transactional app, so its changes are
// kept or dropped together with the delete.
Result<void> DeleteRecord(RecordEvent& event) {
  auto references = FindCollectionReferences(*event.app, *event.record->collection());
  if (!references) return Fail(references.error());
  Record& deleted = *event.record;
  return RunChainInTransaction(event, [&](DbApp& tx) -> Result<void> {
    return CascadeRecordDelete(dynamic_cast<App&>(tx), deleted, *references);
  });
}

Result<void> RefuseViewRecordDelete(RecordEvent& event) {
  if (event.record->collection()->IsView()) return Fail("view records cannot be deleted");
  return event.Next();
}

// --- superusers --------------------------------------------------------------

void BindSuperuserGuards(AppHooks& hooks) {
  const std::string superusers(kSuperusersCollectionName);
  hooks.RecordDeleteHook().Bind(Handler<RecordEvent>{
      [superusers](RecordEvent& event) -> Result<void> {
        if (event.record == nullptr || event.record->collection()->name != superusers) return event.Next();
        App* original = event.app;
        // The count and the rest of the delete share one transaction. Counted outside it, two
        // deletes could each see 2 superusers and together remove both.
        auto result = RunInTransaction(*original, [&](DbApp& tx) -> Result<void> {
          auto& tx_app = dynamic_cast<App&>(tx);
          auto total = CountRecords(tx_app, event.record->collection());
          if (!total) return Fail(total.error().Wrap("failed to fetch total superusers count"));
          // Counted before the delete, so 1 means the record being deleted is the last one.
          if (*total == 1) {
            return Fail(router::AsError(router::NewBadRequestError("You can't delete the only existing superuser")));
          }
          // Later handlers must query through the transactional app to stay inside this
          // transaction. It is taken off the event again before the callback returns, as it serves
          // this transaction alone.
          event.app = &tx_app;
          auto next = event.Next();
          event.app = original;
          return next;
        });
        event.app = original;
        return result;
      },
      "klSuperusersRecordDelete", kBefore});

  // Serves both create and update. The verified flag is set ahead of Next so that it is part of
  // the row being written.
  auto save_exec = [superusers](RecordEvent& event) -> Result<void> {
    if (event.record == nullptr || event.record->collection()->name != superusers) return event.Next();
    event.record->SetVerified(true);
    // Read before Next, since a completed save can change the answer.
    bool created = event.record->IsNew();
    auto saved = event.Next();
    if (!saved || !created || event.record->Email() == kInstallerEmail) return saved;
    // Creating a superuser under another address retires the one with kInstallerEmail. The two
    // together count 2, so the check for the last superuser does not stand in the way. The outcome
    // is ignored because the save itself has already succeeded.
    auto installer = FindAuthRecordByEmail(*event.app, event.record->collection(), kInstallerEmail);
    if (installer) (void)Delete(*event.app, **installer, event.context);
    return saved;
  };
  hooks.RecordCreateExecuteHook().Bind(Handler<RecordEvent>{save_exec, "klSuperusersRecordSaveExec", kBefore});
  hooks.RecordUpdateExecuteHook().Bind(Handler<RecordEvent>{save_exec, "klSuperusersRecordSaveExec", kBefore});

  auto collection_save = [superusers](CollectionEvent& event) -> Result<void> {
    auto* collection = event.collection;
    if (collection == nullptr || collection->name != superusers) return event.Next();
    collection->name = superusers;
    // Providers are dropped and password login is switched on whatever the caller set. This
    // happens before Next, so the adjusted options are the ones saved.
    collection->auth.oauth2.providers.clear();
    collection->auth.oauth2.enabled = false;
    collection->auth.password_auth.enabled = true;
    // Enabled otp forces mfa on; with otp off, mfa stays as it was set.
    if (collection->auth.otp.enabled) collection->auth.mfa.enabled = true;
    return event.Next();
  };
  hooks.CollectionCreateExecuteHook().Bind(
      Handler<CollectionEvent>{collection_save, "klSuperusersCollectionSaveExec", kAfter});
  hooks.CollectionUpdateExecuteHook().Bind(
      Handler<CollectionEvent>{collection_save, "klSuperusersCollectionSaveExec", kAfter});
}

}  // namespace

void BindRecordSystemHandlers(AppHooks& hooks) {
  BindBridge(hooks);

  // The action names reach the fields' interceptors unchanged and InterceptFileField compares them
  // as text. Renaming one only here would make file fields skip that stage without an error.
  BindIntercepting<RecordEvent>(hooks.RecordValidateHook(), "validate", kAfter, ValidateRecord);
  BindIntercepting<RecordEvent>(hooks.RecordCreateHook(), "create", kBefore);
  BindIntercepting<RecordEvent>(hooks.RecordUpdateHook(), "update", kBefore);
  hooks.RecordDeleteHook().Bind(Handler<RecordEvent>{
      [](RecordEvent& event) -> Result<void> {
        // Intercepted reads the record's collection straight away, so an event without a record
        // has to leave before it.
        if (event.record == nullptr) return event.Next();
        return Intercepted(event, "delete", [&event] { return RefuseViewRecordDelete(event); });
      },
      HookId(), kBefore});
  // The superuser save handler is bound on the create and update execute hooks with kBefore, so
  // its verified flag is set before SaveRecord, bound with kAfter, goes on to the write.
  BindIntercepting<RecordEvent>(hooks.RecordCreateExecuteHook(), "createExecute", kAfter, SaveRecord);
  BindIntercepting<RecordEvent>(hooks.RecordUpdateExecuteHook(), "updateExecute", kAfter, SaveRecord);
  BindIntercepting<RecordEvent>(hooks.RecordDeleteExecuteHook(), "deleteExecute", kAfter, DeleteRecord);
  BindIntercepting<RecordEvent>(hooks.RecordAfterCreateSuccessHook(), "afterCreate", kBefore);
  BindIntercepting<RecordEvent>(hooks.RecordAfterUpdateSuccessHook(), "afterUpdate", kBefore);
  BindIntercepting<RecordEvent>(hooks.RecordAfterDeleteSuccessHook(), "afterDelete", kBefore);
  // The failure hooks carry RecordErrorEvent, which Intercepted takes as a plain RecordEvent:
  // field interceptors learn the stage, but are not passed the error.
  BindIntercepting<RecordErrorEvent>(hooks.RecordAfterCreateErrorHook(), "afterCreateFailure", kBefore);
  BindIntercepting<RecordErrorEvent>(hooks.RecordAfterUpdateErrorHook(), "afterUpdateError", kBefore);
  BindIntercepting<RecordErrorEvent>(hooks.RecordAfterDeleteErrorHook(), "afterDeleteError", kBefore);

  BindSuperuserGuards(hooks);
}

}  // namespace orvell
