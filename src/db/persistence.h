#pragma once

#include <functional>

#include "base/error.h"
#include "db/builder.h"
#include "db/db_app.h"
#include "db/model.h"
#include "tools/context.h"

namespace orvell {

// Model persistence through the model hook chains. Each operation runs on
// `app` (a transactional copy inside a transaction); the Aux variants use
// auxiliary.db. Writes run on the single write connection and retry lock
// failures up to 12 times.

// Inserts a new model (IsNew) or updates a stored one, validating it first.
Result<void> Save(DbApp& app, Model& model, const Context& context = {});
Result<void> SaveNoValidate(DbApp& app, Model& model, const Context& context = {});
Result<void> AuxSave(DbApp& app, Model& model, const Context& context = {});
Result<void> AuxSaveNoValidate(DbApp& app, Model& model, const Context& context = {});

// PreValidate, then the validate hooks, whose final action is PostValidate.
Result<void> Validate(DbApp& app, Model& model, const Context& context = {});

// Deletes the stored row of the model (by its last saved key).
Result<void> Delete(DbApp& app, Model& model, const Context& context = {});
Result<void> AuxDelete(DbApp& app, Model& model, const Context& context = {});

using TransactionFunc = std::function<Result<void>(DbApp& tx_app)>;

// Runs `fn` with a transactional copy of `app` and commits when it succeeds,
// rolls back when it fails. Inside a transaction already, `fn` runs on `app`
// itself. Afterwards the completion callbacks run with the transaction's
// error; their failures are joined into the result as
// "transaction afterFunc errors: ...".
Result<void> RunInTransaction(DbApp& app, const TransactionFunc& fn);
// The same under `context`: waiting for the write connection ends with it,
// and once it ends the transaction refuses further statements (interrupting
// a running one), so late work on it fails instead of being committed.
// Inside a transaction already, `fn` runs on `app` as above.
Result<void> RunInTransaction(DbApp& app, const TransactionFunc& fn, const Context& context);
Result<void> AuxRunInTransaction(DbApp& app, const TransactionFunc& fn);

// SELECT of all columns of the model's table, with the query timeout of the
// application when no context is given, lock retries, and failures that name
// the statement.
SelectQuery ModelQuery(DbApp& app, const Model& model);
SelectQuery AuxModelQuery(DbApp& app, const Model& model);

}  // namespace orvell
