/*
 * Begin leases a connection and opens the transaction on it; statements then go through the
 * builder, whose connection pointer is guarded by its mutex until End clears it. Commit and
 * Rollback both call End before they give up the lease, so the builder already refuses statements
 * when the pool gets the connection back.
 */
#include "db/transaction.h"

namespace orvell {

Result<int64_t> Transaction::TxBuilder::Run(Route, std::string_view sql, const Params& params,
                                            const Context& context, const RowCallback* on_row, bool first_row_only) {
  std::lock_guard lock(mu_);
  if (connection_ == nullptr) return Fail("the transaction has already ended");
  // A transaction context that cannot end has nothing to enforce, so the statement keeps its own
  // context.
  if (!context_.CanEnd()) return connection_->Run(sql, params, context, on_row, first_row_only);
  if (auto reason = context_.Err(); !reason.empty()) return Fail("transaction: " + std::string(reason));
  // A statement without an end of its own ends with the transaction's.
  return connection_->Run(sql, params, context.CanEnd() ? context : context_, on_row, first_row_only);
}

Result<void> Transaction::TxBuilder::End(std::string_view sql, bool keep_on_failure) {
  std::lock_guard lock(mu_);
  if (connection_ == nullptr) return Fail("the transaction has already ended");
  // Work whose context ended is abandoned: it is not committed.
  if (auto reason = context_.Err(); keep_on_failure && !reason.empty()) return Fail(std::string(reason));
  // Runs under a default context, so that a ROLLBACK is not tied to a transaction context that may
  // already have ended.
  auto ended = connection_->Run(sql, {}, {}, nullptr);
  // A failed COMMIT leaves the pointer set because Commit then calls Rollback, which needs the
  // connection to send ROLLBACK. A failed ROLLBACK falls through and drops it.
  if (!ended && keep_on_failure) return Fail(ended.error());
  connection_ = nullptr;
  if (!ended) return Fail(ended.error());
  return {};
}

Result<std::unique_ptr<Transaction>> Transaction::Begin(Pool& pool, const Context& context) {
  auto lease = pool.Acquire(context);
  if (!lease) return Fail(lease.error().Wrap("failed to begin transaction"));
  std::unique_ptr<Transaction> transaction(new Transaction(std::move(*lease), context));
  if (auto begun = transaction->lease_->Run("BEGIN IMMEDIATE", {}, context, nullptr); !begun) {
    return Fail(begun.error().Wrap("failed to begin transaction"));
  }
  // Set only after BEGIN succeeded: on the failure path above, the destructor finds it false and
  // sends no ROLLBACK.
  transaction->open_ = true;
  return transaction;
}

Transaction::~Transaction() {
  if (open_) (void)Rollback();
}

Result<void> Transaction::Commit() {
  if (!open_) return Fail("transaction has already been committed or rolled back");
  if (auto committed = builder_.End("COMMIT", true); !committed) {
    Error error = committed.error().Wrap("failed to commit transaction");
    (void)Rollback();
    return Fail(error);
  }
  open_ = false;
  lease_ = Pool::Lease();
  return {};
}

Result<void> Transaction::Rollback() {
  if (!open_) return Fail("transaction has already been committed or rolled back");
  // Cleared before the statement runs, so even a failed ROLLBACK is final: a second call is
  // refused and the destructor does not try again.
  open_ = false;
  auto rolled_back = builder_.End("ROLLBACK", false);
  lease_ = Pool::Lease();
  if (!rolled_back) return Fail(rolled_back.error().Wrap("failed to roll back transaction"));
  return {};
}

}  // namespace orvell
