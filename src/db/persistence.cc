/*
 * Creates, updates and deletes model rows by wrapping each SQL statement in nested hook chains,
 * and runs functions inside transactions. The public functions only choose flags: they lead to
 * SaveModel or DeleteModel, which pass RunWrite a set of hooks and an action, and the action ends
 * in the statement itself. A ModelEvent carries the app, context and model through each step.
 * Within a transaction the success hooks wait in the TxAppInfo until RunTransaction has committed
 * or rolled back, so the model must outlive the transaction.
 */
#include "db/persistence.h"

#include <algorithm>

#include "db/notation.h"
#include "db/pool.h"
#include "db/transaction.h"
#include "tools/join_errors.h"

namespace orvell {
namespace {

// SelectModel uses this limit too, so changing it affects model reads as well as writes.
constexpr int kWriteLockRetries = 12;

// Both builders chosen here are the nonconcurrent ones; model queries take the concurrent ones
// instead.
Builder& WriteBuilder(DbApp& app, bool aux) { return aux ? app.AuxNonconcurrentDB() : app.NonconcurrentDB(); }

// The joined result is dereferenced unchecked, so call this only with two real errors.
Error Joined(const Error& first, const Error& second) { return *JoinErrors({first, second}); }

// Exports the columns for an insert and makes sure that they hold a usable "id". An exported "id"
// wins over PK(), which only fills in when the export has none.
Result<ColumnMap> ExportWithId(DbApp& app, const Model& model) {
  auto columns = model.DbExport(app);
  if (!columns) return columns;
  auto id = std::find_if(columns->begin(), columns->end(), [](const auto& column) { return column.first == "id"; });
  if (id == columns->end()) {
    columns->emplace_back("id", model.PK());
    // Appending may reallocate the columns and invalidate the iterator, so it is taken again.
    id = columns->end() - 1;
  }
  // A key that is not text passes as long as it is not null; only text is tested for being empty.
  const auto* text = std::get_if<std::string>(&id->second);
  if (IsNull(id->second) || (text != nullptr && text->empty())) {
    return Fail("empty primary key is not allowed when using the DBExporter interface");
  }
  return columns;
}

Result<void> InsertModel(ModelEvent& event, bool aux) {
  auto columns = ExportWithId(*event.app, *event.model);
  if (!columns) return Fail(columns.error());
  auto inserted = WriteBuilder(*event.app, aux)
                      .Insert(event.model->TableName(), std::move(*columns))
                      .WithContext(event.context)
                      .WithLockRetry(kWriteLockRetries)
                      .Execute();
  if (!inserted) return Fail(inserted.error());
  // Only a successful insert gets here. Should a hook around it still fail afterwards, RunWrite
  // marks the model as new again.
  event.model->MarkAsNotNew();
  return {};
}

// Writes the exported columns to the row found by the last saved key. The key itself cannot
// change: if the row was saved as "a" and the export now says "b", the update fails before any SQL
// runs.
Result<void> UpdateModel(ModelEvent& event, bool aux) {
  auto columns = event.model->DbExport(*event.app);
  if (!columns) return Fail(columns.error());
  std::string last_saved_pk = event.model->LastSavedPK();
  auto id = std::find_if(columns->begin(), columns->end(), [](const auto& column) { return column.first == "id"; });
  if (id == columns->end()) {
    columns->emplace_back("id", event.model->PK());
    id = columns->end() - 1;
  }
  auto* id_text = std::get_if<std::string>(&id->second);
  // The null check also turns away ids that do not hold text, including a null id.
  if (id_text == nullptr || *id_text != last_saved_pk) return Fail("primary key change is not allowed");
  auto updated = WriteBuilder(*event.app, aux)
                     .Update(event.model->TableName(), *columns, "[[id]]={:kl__pk}", {{"kl__pk", last_saved_pk}})
                     .WithContext(event.context)
                     .WithLockRetry(kWriteLockRetries)
                     .Execute();
  if (!updated) return Fail(updated.error());
  return {};
}

// Finds the row by the last saved key rather than the current PK(), so a key changed in memory
// does not redirect the delete. DeleteModel has already refused an empty key.
Result<void> DeleteModelRow(ModelEvent& event, bool aux) {
  auto deleted = WriteBuilder(*event.app, aux)
                     .Delete(event.model->TableName(), "[[id]]={:kl__pk}", {{"kl__pk", event.model->LastSavedPK()}})
                     .WithContext(event.context)
                     .WithLockRetry(kWriteLockRetries)
                     .Execute();
  if (!deleted) return Fail(deleted.error());
  return {};
}

// The hooks of one kind of write.
struct WriteHooks {
  std::string_view type;
  // Wraps the whole operation, validation included, whereas the execute hook wraps just the SQL
  // statement.
  Hook<ModelEvent>& (AppHooks::*main)();
  Hook<ModelEvent>& (AppHooks::*execute)();
  Hook<ModelEvent>& (AppHooks::*after_success)();
  Hook<ModelErrorEvent>& (AppHooks::*after_error)();
  // Whether a failure leaves the model new again (creates only).
  bool mark_new_on_failure;
};

// Member pointers let RunWrite serve all three kinds of write: with this set,
// `(app.Hooks().*hooks.main)()` calls ModelCreateHook() on the app's hooks. Creates alone end in
// true, because only InsertModel changes the model's new state.
constexpr WriteHooks kCreateHooks{kModelEventCreate, &AppHooks::ModelCreateHook, &AppHooks::ModelCreateExecuteHook,
                                  &AppHooks::ModelAfterCreateSuccessHook, &AppHooks::ModelAfterCreateErrorHook, true};
constexpr WriteHooks kUpdateHooks{kModelEventUpdate, &AppHooks::ModelUpdateHook, &AppHooks::ModelUpdateExecuteHook,
                                  &AppHooks::ModelAfterUpdateSuccessHook, &AppHooks::ModelAfterUpdateErrorHook, false};
constexpr WriteHooks kDeleteHooks{kModelEventDelete, &AppHooks::ModelDeleteHook, &AppHooks::ModelDeleteExecuteHook,
                                  &AppHooks::ModelAfterDeleteSuccessHook, &AppHooks::ModelAfterDeleteErrorHook, false};

// Reports a failed write to the after-error hook. The hook cannot cancel the failure: the original
// error is returned even when the hook succeeds, and joined with the hook's own error when it does
// not.
Result<void> TriggerAfterError(DbApp& app, const WriteHooks& hooks, const ModelEvent& event, const Error& error) {
  ModelErrorEvent error_event;
  // Copies just the ModelEvent part; the app and the error are filled in separately.
  static_cast<ModelEvent&>(error_event) = event;
  error_event.app = &app;
  error_event.error = error;
  auto handled = (app.Hooks().*hooks.after_error)().Trigger(error_event);
  if (!handled) return Fail(Joined(error, handled.error()));
  return Fail(error);
}

// Runs the main hook with `action` as its final step, then the after-success
// or after-error hook (deferred to the end of an enclosing transaction).
Result<void> RunWrite(DbApp& app, Model& model, const Context& context, const WriteHooks& hooks,
                      const std::function<Result<void>(ModelEvent&)>& action) {
  ModelEvent event;
  event.app = &app;
  event.context = context;
  event.type = std::string(hooks.type);
  event.model = &model;

  auto result = (app.Hooks().*hooks.main)().Trigger(event, {action});
  if (!result) {
    // Done before the error hooks run, so they already see the model as new and a later save
    // inserts again.
    if (hooks.mark_new_on_failure) model.MarkAsNew();
    return TriggerAfterError(app, hooks, event, result.error());
  }

  TxAppInfo* tx = app.TxInfo();
  // Outside a transaction the write is already final, so the success hook runs at once and its
  // error becomes the result of the write.
  if (tx == nullptr) return (event.app->Hooks().*hooks.after_success)().Trigger(event);

  // The event is captured by copy because this function returns long before the callback runs, but
  // the model inside it is still a plain pointer. A write that failed above never registers a
  // callback.
  tx->OnComplete([event, hooks, parent = tx->parent()](const Error* tx_error) mutable -> Result<void> {
    // By now the transaction has ended and refuses statements, so the hooks get the parent app to
    // work with.
    event.app = parent;
    if (tx_error != nullptr) {
      // The insert succeeded but was undone with the transaction, so the model has no row any
      // more.
      if (hooks.mark_new_on_failure) event.model->MarkAsNew();
      ModelErrorEvent error_event;
      static_cast<ModelEvent&>(error_event) = event;
      error_event.error = *tx_error;
      return (parent->Hooks().*hooks.after_error)().Trigger(error_event);
    }
    return (parent->Hooks().*hooks.after_success)().Trigger(event);
  });
  return {};
}

// Picks insert or update once, from IsNew() before any hook runs. Validation is the first step of
// the main hook's final action, so changes made by handlers ahead of it are validated, while
// changes made in the execute hook are not.
Result<void> SaveModel(DbApp& app, Model& model, const Context& context, bool validate, bool aux) {
  if (model.IsNew()) {
    return RunWrite(app, model, context, kCreateHooks, [validate, aux](ModelEvent& e) -> Result<void> {
      if (validate) {
        if (auto valid = Validate(*e.app, *e.model, e.context); !valid) return valid;
      }
      return e.app->Hooks().ModelCreateExecuteHook().Trigger(e, {[aux](ModelEvent& e) { return InsertModel(e, aux); }});
    });
  }
  return RunWrite(app, model, context, kUpdateHooks, [validate, aux](ModelEvent& e) -> Result<void> {
    if (validate) {
      if (auto valid = Validate(*e.app, *e.model, e.context); !valid) return valid;
    }
    return e.app->Hooks().ModelUpdateExecuteHook().Trigger(e, {[aux](ModelEvent& e) { return UpdateModel(e, aux); }});
  });
}

Result<void> DeleteModel(DbApp& app, Model& model, const Context& context, bool aux) {
  return RunWrite(app, model, context, kDeleteHooks, [aux](ModelEvent& e) -> Result<void> {
    // Checked inside the main hook's action, so that this refusal also reaches the after-error
    // hook.
    if (e.model->LastSavedPK().empty()) {
      return Fail("the model can be deleted only if it is existing and has a non-empty primary key");
    }
    return e.app->Hooks().ModelDeleteExecuteHook().Trigger(e, {[aux](ModelEvent& e) { return DeleteModelRow(e, aux); }});
  });
}

// Runs `fn` on a transactional copy of the app, ends the transaction, then runs the queued
// callbacks, in that order.
Result<void> RunTransaction(DbApp& app, const TransactionFunc& fn, bool aux, const Context& context) {
  Builder& builder = WriteBuilder(app, aux);
  // A nested call opens nothing of its own: its writes are undone only if the outer function fails
  // too, and its callbacks wait for the outer end.
  if (builder.IsTransaction()) return fn(app);
  Pool* pool = builder.TransactionPool();
  if (pool == nullptr) return Fail("failed to start transaction (unknown db type)");

  auto transaction = Transaction::Begin(*pool, context);
  if (!transaction) return Fail(transaction.error());
  (*transaction)->builder().SetLockRetryPause(builder.lock_retry_pause());

  auto info = std::make_shared<TxAppInfo>(&app, aux);
  auto tx_app = app.NewTransactionalCopy((*transaction)->builder(), info);

  Result<void> result = fn(*tx_app);
  // A failed commit replaces the result, so the callbacks then see an error just as they do after
  // a rollback.
  if (result) result = (*transaction)->Commit();
  else (void)(*transaction)->Rollback();
  // The connection went back to the pool as the transaction ended, so the
  // callbacks may write again; the ended transaction refuses statements
  // until it goes away with this function.

  const Error* tx_error = result ? nullptr : &result.error();
  // `tx_error` points into `result`, which must stay untouched until the callbacks are done. A
  // callback failing after a commit makes the call return an error although the writes remain.
  if (auto failed = info->RunCompletions(tx_error)) {
    Error wrapped = failed->Wrap("transaction afterFunc errors");
    return Fail(result ? wrapped : Joined(result.error(), wrapped));
  }
  return result;
}

SelectQuery SelectModel(DbApp& app, Builder& builder, const Model& model) {
  std::string table = QuoteTableName(model.TableName());
  auto query = builder.Select();
  // The table name is read here before the chained FromSql moves it away; keep that order.
  query.AndSelect(table + ".*")
      .FromSql(std::move(table))
      .WithDefaultTimeout(app.QueryTimeout())
      .WithLockRetry(kWriteLockRetries)
      .WithFailedSql();
  return query;
}

}  // namespace

// The two flags passed here and in the three functions below are `validate` and `aux`, in that
// order.
Result<void> Save(DbApp& app, Model& model, const Context& context) {
  return SaveModel(app, model, context, true, false);
}
Result<void> SaveNoValidate(DbApp& app, Model& model, const Context& context) {
  return SaveModel(app, model, context, false, false);
}
Result<void> AuxSave(DbApp& app, Model& model, const Context& context) {
  return SaveModel(app, model, context, true, true);
}
Result<void> AuxSaveNoValidate(DbApp& app, Model& model, const Context& context) {
  return SaveModel(app, model, context, false, true);
}

// A PreValidate failure returns before the validate hooks are triggered. SaveModel passes the
// event's app, so checks made during a transaction run on the transactional copy.
Result<void> Validate(DbApp& app, Model& model, const Context& context) {
  if (auto ok = model.PreValidate(context, app); !ok) return ok;
  ModelEvent event;
  event.app = &app;
  event.context = context;
  event.type = std::string(kModelEventValidate);
  event.model = &model;
  return app.Hooks().ModelValidateHook().Trigger(event, {[](ModelEvent& e) -> Result<void> {
    return e.model->PostValidate(e.context, *e.app);
  }});
}

Result<void> Delete(DbApp& app, Model& model, const Context& context) {
  return DeleteModel(app, model, context, false);
}
Result<void> AuxDelete(DbApp& app, Model& model, const Context& context) {
  return DeleteModel(app, model, context, true);
}

Result<void> RunInTransaction(DbApp& app, const TransactionFunc& fn) { return RunTransaction(app, fn, false, {}); }
Result<void> RunInTransaction(DbApp& app, const TransactionFunc& fn, const Context& context) {
  return RunTransaction(app, fn, false, context);
}
Result<void> AuxRunInTransaction(DbApp& app, const TransactionFunc& fn) { return RunTransaction(app, fn, true, {}); }

SelectQuery ModelQuery(DbApp& app, const Model& model) { return SelectModel(app, app.ConcurrentDB(), model); }
SelectQuery AuxModelQuery(DbApp& app, const Model& model) { return SelectModel(app, app.AuxConcurrentDB(), model); }

}  // namespace orvell
