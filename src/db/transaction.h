#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "db/builder.h"
#include "db/pool.h"

namespace orvell {

// A transaction on a connection taken from a pool for its whole life. Its
// builder runs every statement on that connection. Destroying a transaction
// that was neither committed nor rolled back rolls it back.
class Transaction {
 public:
  // Takes a connection from `pool` (waiting while it is busy) and begins an
  // immediate transaction on it.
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
    explicit TxBuilder(Connection& connection) : connection_(connection) {}
    Result<int64_t> Run(Route route, std::string_view sql, const Params& params, const Context& context,
                        const RowCallback* on_row, bool first_row_only) override;
    bool IsTransaction() const override { return true; }

   private:
    Connection& connection_;
    std::recursive_mutex mu_;
  };

  explicit Transaction(Pool::Lease lease) : lease_(std::move(lease)), builder_(*lease_) {}

  Pool::Lease lease_;
  TxBuilder builder_;
  bool open_ = false;
};

}  // namespace orvell
