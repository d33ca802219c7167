/*
 * Serves the model layer with query builders for two databases, and makes transactional copies
 * whose builders for one database are the transaction's and whose TxAppInfo gathers callbacks
 * until the transaction ends.
 */
#include "db/db_app.h"

#include "db/database.h"
#include "tools/join_errors.h"

namespace orvell {

void TxAppInfo::OnComplete(Callback callback) {
  std::lock_guard lock(mu_);
  callbacks_.push_back(std::move(callback));
}

// The lock is held while the callbacks run, so a callback must not call OnComplete on this same
// object.
std::optional<Error> TxAppInfo::RunCompletions(const Error* tx_error) {
  std::lock_guard lock(mu_);
  std::vector<Error> errors;
  for (auto& callback : callbacks_) {
    if (auto ok = callback(tx_error); !ok) errors.push_back(ok.error());
  }
  callbacks_.clear();
  return JoinErrors(errors);
}

// A query_timeout of zero or less is replaced by 30 seconds.
BasicDbApp::BasicDbApp(Database& data, Database& aux, AppHooks& hooks, std::chrono::nanoseconds query_timeout)
    : db_(&data.DB()),
      concurrent_(&data.Concurrent()),
      nonconcurrent_(&data.Nonconcurrent()),
      aux_db_(&aux.DB()),
      aux_concurrent_(&aux.Concurrent()),
      aux_nonconcurrent_(&aux.Nonconcurrent()),
      hooks_(&hooks),
      query_timeout_(query_timeout.count() > 0 ? query_timeout : std::chrono::seconds(30)) {}

std::unique_ptr<DbApp> BasicDbApp::NewTransactionalCopy(Builder& tx, std::shared_ptr<TxAppInfo> info) {
  std::unique_ptr<BasicDbApp> copy(new BasicDbApp(*this));
  // The three builders are switched together, so reads through the copy also run in the
  // transaction.
  if (info->is_for_aux_db()) {
    copy->aux_db_ = copy->aux_concurrent_ = copy->aux_nonconcurrent_ = &tx;
  } else {
    copy->db_ = copy->concurrent_ = copy->nonconcurrent_ = &tx;
  }
  copy->tx_info_ = std::move(info);
  return copy;
}

}  // namespace orvell
