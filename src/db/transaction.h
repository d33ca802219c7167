#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "db/builder.h"
#include "db/pool.h"

namespace orvell {

// A transaction on a connection taken from a pool until it ends. Its builder
// runs every statement on that connection. Once the transaction has been
// committed or rolled back the connection goes back to the pool and the
// builder refuses every further statement, so work that still holds the
// transaction cannot reach the connection's next user. Destroying a
// transaction that was neither committed nor rolled back rolls it back.
class Transaction {
 public:
  // Takes a connection from `pool` (waiting while it is busy) and begins an
  // immediate transaction on it. Once `context` ends, the builder refuses
  // further statements and interrupts a running one, whatever context the
  // statement itself carries, and Commit fails (and rolls back).
  static Result<std::unique_ptr<Transaction>> Begin(Pool& pool, const Context& context = {});
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Builder& builder() { return builder_; }
  bool is_open() const { return open_; }

  Result<void> Commit();
  Result<void> Rollback();

 private:
  // Serialises use of the connection; recursive so that a row callback may
  // run further statements of the same transaction.
  class TxBuilder final : public Builder {
   public:
    TxBuilder(Connection& connection, Context context) : connection_(&connection), context_(std::move(context)) {}
    Result<int64_t> Run(Route route, std::string_view sql, const Params& params, const Context& context,
                        const RowCallback* on_row, bool first_row_only) override;
    bool IsTransaction() const override { return true; }

    // Runs the statement that ends the transaction (waiting for a running
    // statement first), then refuses everything; a failed statement keeps
    // the connection when `keep_on_failure` (a failed COMMIT is rolled back,
    // and so is a COMMIT after the transaction's context ended).
    Result<void> End(std::string_view sql, bool keep_on_failure);

   private:
    Connection* connection_;  // null once the transaction has ended
    Context context_;
    std::recursive_mutex mu_;
  };

  Transaction(Pool::Lease lease, Context context) : lease_(std::move(lease)), builder_(*lease_, std::move(context)) {}

  Pool::Lease lease_;
  TxBuilder builder_;
  bool open_ = false;
};

}  // namespace orvell
