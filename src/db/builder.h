#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/lock_retry.h"
#include "db/params.h"
#include "tools/context.h"

namespace orvell {

class CommitGroup;
class Pool;
class Query;
class SelectQuery;

// Where a statement should run: on the read pool, on the single write
// connection, or decided from its text (SELECT and WITH read).
enum class Route { kAuto, kRead, kWrite };

// Whether `sql`, after leading white space, starts with SELECT or WITH (any
// letter case): such statements may run on the concurrent read pool.
bool IsReadStatement(std::string_view sql);

// Runs statements written in the builder notation. A builder is a pool, a
// read/write pair of pools or a transaction; queries made from it run there.
class Builder {
 public:
  virtual ~Builder() = default;

  // Runs one statement text with `params`, rows going to `on_row` (only the
  // first with `first_row_only`); returns the number of rows changed.
  virtual Result<int64_t> Run(Route route, std::string_view sql, const Params& params, const Context& context,
                              const RowCallback* on_row, bool first_row_only) = 0;
  // Whether this builder is a running transaction.
  virtual bool IsTransaction() const { return false; }
  // The pool a transaction on this builder would take its connection from;
  // null when this builder cannot start one.
  virtual Pool* TransactionPool() { return nullptr; }

  // Pauses between lock retries (the default schedule when unset).
  void SetLockRetryPause(LockRetryPause pause) { lock_retry_pause_ = std::move(pause); }
  const LockRetryPause& lock_retry_pause() const { return lock_retry_pause_; }

  // Reads (SELECT, WITH) run without a context or timeout of their own stop
  // after this long (0: never), so no read runs unbounded.
  void SetReadTimeout(std::chrono::nanoseconds timeout) { read_timeout_ = timeout; }
  std::chrono::nanoseconds read_timeout() const { return read_timeout_; }

  // A statement of any kind, routed by its text.
  Query NewQuery(std::string sql);
  // SELECT `columns` (builder notation allowed; "*" when none).
  SelectQuery Select(std::vector<std::string> columns = {});
  // INSERT of `columns` into `table`; names are quoted, values bound.
  Query Insert(std::string_view table, ColumnMap columns);
  // UPDATE of `columns` in the rows of `table` matching `where`.
  Query Update(std::string_view table, const ColumnMap& columns, std::string_view where, Params params = {});
  // DELETE of the rows of `table` matching `where`.
  Query Delete(std::string_view table, std::string_view where, Params params = {});
  Query DropTable(std::string_view table);

 private:
  // The INSERT text for `table` and the names in `columns`. Repeated writes
  // of one model kind (a batch of log entries, say) reuse it.
  std::string InsertSql(std::string_view table, const ColumnMap& columns);

  struct InsertShape {
    std::string table;
    std::vector<std::string> columns;
    std::string sql;
  };

  LockRetryPause lock_retry_pause_;
  std::chrono::nanoseconds read_timeout_{0};
  std::mutex insert_shapes_mu_;
  std::vector<InsertShape> insert_shapes_;
};

// One statement ready to run, with its bound values and run options.
class Query {
 public:
  Query(Builder* builder, Route route, std::string sql, Params params = {})
      : builder_(builder), route_(route), sql_(std::move(sql)), params_(std::move(params)) {}

  // Adds bound values (a name given again replaces the earlier value).
  Query& Bind(Params params);
  Query& WithContext(Context context);
  // The timeout applied when no context was given.
  Query& WithDefaultTimeout(std::chrono::nanoseconds timeout);
  // Retries lock failures up to `max_retries` times.
  Query& WithLockRetry(int max_retries);
  // Failures (other than "no rows") name the statement: "cause; failed query: sql".
  Query& WithFailedSql(bool wrap = true);

  const std::string& sql() const { return sql_; }
  const Params& params() const { return params_; }

  // Runs the statement; the number of rows changed.
  Result<int64_t> Execute() const;
  // Runs it and hands every row to `on_row`.
  Result<void> Each(RowCallback on_row) const;
  // Runs it and hands the first row to `on_row`; "no rows" when there is none.
  Result<void> One(RowCallback on_row) const;
  // Every row as values.
  Result<std::vector<std::vector<DbValue>>> Rows() const;
  // The first column of every row as text.
  Result<std::vector<std::string>> Column() const;

 private:
  Result<int64_t> Run(const RowCallback* on_row, bool first_row_only) const;

  Builder* builder_;
  Route route_;
  std::string sql_;
  Params params_;
  std::optional<Context> context_;
  std::optional<std::chrono::nanoseconds> default_timeout_;
  int lock_retries_ = 0;
  bool failed_sql_ = false;
};

// A SELECT assembled from parts.
class SelectQuery {
 public:
  SelectQuery(Builder* builder, const std::vector<std::string>& columns);

  SelectQuery& AndSelect(std::string column);
  // The tables, each a plain name or "name alias"; names are quoted.
  SelectQuery& From(std::string table);
  // A FROM item written as SQL (an already quoted name, a subquery).
  SelectQuery& FromSql(std::string sql);
  SelectQuery& AndWhere(std::string condition, Params params = {});
  SelectQuery& OrWhere(std::string condition, Params params = {});
  SelectQuery& OrderBy(std::string order);
  SelectQuery& Limit(int64_t limit);
  SelectQuery& Offset(int64_t offset);
  SelectQuery& Bind(Params params);

  SelectQuery& WithContext(Context context);
  SelectQuery& WithDefaultTimeout(std::chrono::nanoseconds timeout);
  SelectQuery& WithLockRetry(int max_retries);
  SelectQuery& WithFailedSql(bool wrap = true);

  std::string Sql() const;
  Query Build() const&;
  // Builds from a temporary without copying its parts.
  Query Build() &&;

  Result<void> Each(RowCallback on_row) const& { return Build().Each(on_row); }
  Result<void> Each(RowCallback on_row) && { return std::move(*this).Build().Each(on_row); }
  Result<void> One(RowCallback on_row) const& { return Build().One(on_row); }
  Result<void> One(RowCallback on_row) && { return std::move(*this).Build().One(on_row); }
  Result<std::vector<std::vector<DbValue>>> Rows() const& { return Build().Rows(); }
  Result<std::vector<std::vector<DbValue>>> Rows() && { return std::move(*this).Build().Rows(); }
  Result<std::vector<std::string>> Column() const& { return Build().Column(); }
  Result<std::vector<std::string>> Column() && { return std::move(*this).Build().Column(); }

 private:
  Builder* builder_;
  // The parts as they appear in the statement, kept rendered so that
  // building a statement costs few allocations.
  std::string columns_;
  std::string from_;
  std::string where_;
  std::string order_;
  int64_t limit_ = -1;
  int64_t offset_ = 0;
  Params params_;
  std::optional<Context> context_;
  std::optional<std::chrono::nanoseconds> default_timeout_;
  int lock_retries_ = 0;
  bool failed_sql_ = false;
};

// Every statement on one pool.
class PoolBuilder final : public Builder {
 public:
  // With `group`, single write statements share transactions through it.
  explicit PoolBuilder(Pool& pool, CommitGroup* group = nullptr) : pool_(pool), group_(group) {}
  Result<int64_t> Run(Route route, std::string_view sql, const Params& params, const Context& context,
                      const RowCallback* on_row, bool first_row_only) override;
  Pool* TransactionPool() override { return &pool_; }

 private:
  Pool& pool_;
  CommitGroup* group_;
};

// Reads on the concurrent builder, everything else on the non-concurrent one.
class DualBuilder final : public Builder {
 public:
  DualBuilder(Builder& concurrent, Builder& nonconcurrent) : concurrent_(concurrent), nonconcurrent_(nonconcurrent) {}
  Result<int64_t> Run(Route route, std::string_view sql, const Params& params, const Context& context,
                      const RowCallback* on_row, bool first_row_only) override;

 private:
  Builder& concurrent_;
  Builder& nonconcurrent_;
};

}  // namespace orvell
