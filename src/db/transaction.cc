/*
 * Drives a transaction with BEGIN, COMMIT and ROLLBACK statements on one leased connection. Begin
 * sets open_ once there is something to end, Commit and Rollback clear it, and the destructor
 * rolls back if it is still set.
 */
#include "db/transaction.h"

namespace orvell {

Result<int64_t> Transaction::TxBuilder::Run(Route, std::string_view sql, const Params& params,
                                            const Context& context, const RowCallback* on_row, bool first_row_only) {
  std::lock_guard lock(mu_);
  return connection_.Run(sql, params, context, on_row, first_row_only);
}

Result<std::unique_ptr<Transaction>> Transaction::Begin(Pool& pool, const Context& context) {
  auto lease = pool.Acquire(context);
  if (!lease) return Fail(lease.error().Wrap("failed to begin transaction"));
  std::unique_ptr<Transaction> transaction(new Transaction(std::move(*lease)));
  // On failure open_ is still false, so destroying the object sends no ROLLBACK.
  if (auto begun = transaction->lease_->Run("BEGIN IMMEDIATE", {}, context, nullptr); !begun) {
    return Fail(begun.error().Wrap("failed to begin transaction"));
  }
  transaction->open_ = true;
  return transaction;
}

Transaction::~Transaction() {
  if (open_) (void)Rollback();
}

Result<void> Transaction::Commit() {
  if (!open_) return Fail("transaction has already been committed or rolled back");
  // open_ stays set until COMMIT succeeds, since Rollback would otherwise refuse to clean up after
  // a failure.
  if (auto committed = lease_->Run("COMMIT", {}, {}, nullptr); !committed) {
    Error error = committed.error().Wrap("failed to commit transaction");
    (void)Rollback();
    return Fail(error);
  }
  open_ = false;
  return {};
}

Result<void> Transaction::Rollback() {
  if (!open_) return Fail("transaction has already been committed or rolled back");
  // Cleared first, so that the destructor does not repeat a failed ROLLBACK.
  open_ = false;
  if (auto rolled_back = lease_->Run("ROLLBACK", {}, {}, nullptr); !rolled_back) {
    return Fail(rolled_back.error().Wrap("failed to roll back transaction"));
  }
  return {};
}

}  // namespace orvell
