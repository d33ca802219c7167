/*
 * Runs one SQL statement sent by a superuser and answers with its columns, rows, affected row
 * count and elapsed time. RunSql checks the caller and the body, Trim strips the text, and Execute
 * does the database work. Execute first has Inspect compile the statement, because the column list
 * and the choice between the read pool and a write transaction both come from that answer.
 * Failures in Execute come back as Result values, which RunSql turns into bad request errors
 * carrying the raw message.
 */
#include "apis/sql_routes.h"

#include <chrono>

#include <boost/json.hpp>

#include "core/app.h"
#include "db/notation.h"
#include "db/persistence.h"
#include "db/pool.h"
#include "db/statement_info.h"
#include "validation/rules.h"

namespace orvell {
namespace {

using router::HandlerResult;

constexpr std::size_t kMaxQueryLength = 5000;
constexpr std::size_t kMaxRows = 1000;
// One context with this limit is shared by the wait for a read connection and the run itself.
constexpr auto kTimeout = std::chrono::seconds(180);

struct SqlResult {
  int64_t affected_rows = 0;
  std::vector<StatementColumn> columns;
  // Each row is an array in column order, holding strings and nulls.
  boost::json::array rows;
};

// The result is a view into `text`, so the caller's string must outlive it. For " a \n" both
// searches stop at index 1, giving a length of 1 - 1 + 1 = 1. Text of nothing but whitespace gives
// an empty view, which RunSql refuses.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// What SQLite says of the statement, asked on a read connection (the
// statement is only compiled there, never run).
Result<StatementInfo> Inspect(App& app, std::string_view sql, const Context& context) {
  Pool* pool = app.ConcurrentDB().TransactionPool();
  if (pool == nullptr) return Fail("no read connection pool");
  auto lease = pool->Acquire(context);
  if (!lease) return Fail(lease.error());
  return InspectStatement(**lease, ExpandNotation(sql).sql);
}

// Runs the statement: reads on the read pool, anything that may change the
// database or a connection on the write connection inside a transaction.
// At most kMaxRows rows are kept; the rest are not read.
Result<SqlResult> Execute(App& app, std::string_view sql) {
  Context context = Context().WithTimeout(kTimeout);
  auto info = Inspect(app, sql, context);
  if (!info) return Fail(info.error());

  SqlResult result;
  result.columns = std::move(info->columns);
  bool truncated = false;
  auto collect = [&](const RowView& row) -> Result<void> {
    if (result.rows.size() >= kMaxRows) {
      // The callback fails on purpose at row 1001 to stop the read, and `truncated` tells that
      // stop from a real error. A result of exactly 1000 rows does not set it.
      truncated = true;
      return Fail("row limit reached");
    }
    boost::json::array values;
    values.reserve(static_cast<size_t>(row.ColumnCount()));
    for (int column = 0; column < row.ColumnCount(); ++column) {
      if (row.IsNull(column)) {
        values.emplace_back(nullptr);
      } else {
        // Numbers go out as text as well, so 42 reaches the client as "42".
        values.emplace_back(boost::json::string(row.Text(column)));
      }
    }
    result.rows.emplace_back(std::move(values));
    return {};
  };
  RowCallback on_row(collect);
  auto run = [&](Builder& db, Route route) -> Result<void> {
    auto changed = db.Run(route, sql, {}, context, &on_row, false);
    // After a deliberate stop the run counts as a success, so the rows already kept are returned
    // and the limit does not fail a write transaction. `affected_rows` then stays 0.
    if (!changed && !truncated) return Fail(changed.error());
    if (changed) result.affected_rows = *changed;
    return {};
  };
  if (info->read_only) {
    if (auto done = run(app.ConcurrentDB(), Route::kRead); !done) return Fail(done.error());
    return result;
  }
  auto done = RunInTransaction(app, [&](DbApp& tx) { return run(tx.DB(), Route::kWrite); });
  if (!done) return Fail(done.error());
  return result;
}

HandlerResult RunSql(RequestEvent& event) {
  if (!event.HasSuperuserAuth()) return std::unexpected(event.ForbiddenError("You are not allowed to perform this request."));
  boost::json::object body;
  if (auto bound = event.BindBody(body); !bound) {
    return std::unexpected(router::NewBadRequestError("An error occurred while loading the submitted data.",
                                                      router::AsError(bound.error())));
  }
  const auto* value = body.if_contains("query");
  // A missing or non-string query becomes the empty string, which ends in the "empty query"
  // failure below.
  std::string query = value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
  // Measured before trimming, so surrounding whitespace counts towards the 5000.
  if (auto too_long = validation::RuneLength(query, 0, kMaxQueryLength)) {
    validation::Errors errors;
    errors.Set("query", *too_long);
    return std::unexpected(
        router::NewBadRequestError("An error occurred while validating the submitted data.", validation::ToError(errors)));
  }

  auto started = std::chrono::steady_clock::now();
  std::string_view statement = Trim(query);
  auto result = statement.empty() ? Result<SqlResult>(Fail("empty query")) : Execute(*event.app, statement);
  if (!result) {
    return std::unexpected(
        router::NewBadRequestError("Failed to execute query. Raw error:\n" + result.error().message(), result.error()));
  }
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);

  boost::json::array columns;
  for (const auto& column : result->columns) {
    columns.push_back(boost::json::object{{"name", column.name}, {"type", column.type}, {"nullable", column.nullable}});
  }
  return event.JSON(200, boost::json::object{{"execTime", elapsed.count()},
                                             {"affectedRows", result->affected_rows},
                                             {"columns", std::move(columns)},
                                             {"rows", std::move(result->rows)}});
}

}  // namespace

void BindSqlRoutes(router::RouterGroup<RequestEvent>& api, router::Handler<RequestEvent> require_superuser) {
  auto& group = api.Group("/sql");
  group.Bind(std::move(require_superuser));
  group.POST("", RunSql);
}

}  // namespace orvell
