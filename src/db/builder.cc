/*
 * Builds SQL text with named placeholders and carries it, with its bound values, to a database
 * connection. Builder and SelectQuery only assemble a Query; nothing touches the database until
 * one of the Query's run methods is called, and these all pass through Query::Run. That method
 * settles the time limit, lock retries and error text, then hands the statement to the
 * virtual-style Run of the builder that made it, so the builder must outlive its queries.
 * DualBuilder picks one of two builders by route, while PoolBuilder leases a connection or hands
 * the statement to a commit group.
 */
#include "db/builder.h"

#include <algorithm>
#include <charconv>

#include "db/commit_group.h"
#include "db/errors.h"
#include "db/notation.h"
#include "db/pool.h"
#include "db/sql_text.h"
#include "tools/utf8.h"

namespace orvell {
namespace {

bool IsUnicodeSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// On a duplicate name the later value wins but keeps the earlier position: {a:1, b:2} merged with
// {a:3} gives {a:3, b:2}. An empty target takes the new list as it is, without looking for
// duplicates inside it.
void MergeParams(Params& into, Params more) {
  if (into.empty()) {
    into = std::move(more);
    return;
  }
  for (auto& param : more) {
    auto found = std::find_if(into.begin(), into.end(), [&](const Param& p) { return p.name == param.name; });
    if (found != into.end()) found->value = std::move(param.value);
    else into.push_back(std::move(param));
  }
}

// Names of the generated placeholders of inserts and updates.
std::string ColumnParam(size_t index) {
  // The digits are written straight after the five-character prefix, so index 12 gives "kl__c12".
  // The 27 bytes left are more than a 64-bit index can need.
  char name[32] = "kl__c";
  return std::string(name, std::to_chars(name + 5, name + sizeof name, index).ptr);
}

}  // namespace

// Judges by the first keyword alone, after skipping white space. A statement that opens with a
// comment or a parenthesis therefore counts as a write, as does an empty one.
bool IsReadStatement(std::string_view sql) {
  size_t at = 0;
  while (at < sql.size()) {
    auto [c, length] = utf8::Decode(sql, at);
    // A decoded length of zero must end the loop, since the position would otherwise stop
    // advancing.
    if (length == 0 || !IsUnicodeSpace(c)) break;
    at += length;
  }
  sql.remove_prefix(at);
  return StartsWithFold(sql, "SELECT") || StartsWithFold(sql, "WITH");
}

// The route stays open here and is decided from the SQL text when the query runs.
Query Builder::NewQuery(std::string sql) { return Query(this, Route::kAuto, std::move(sql)); }

SelectQuery Builder::Select(std::vector<std::string> columns) { return SelectQuery(this, std::move(columns)); }

Query Builder::Insert(std::string_view table, ColumnMap columns) {
  std::string sql = InsertSql(table, columns);
  Params params;
  params.reserve(columns.size());
  // Placeholders are numbered by column position, which must match the numbering in InsertSql.
  // Only the values are moved out; the SQL was already built from the names.
  for (size_t i = 0; i < columns.size(); ++i) params.push_back({ColumnParam(i), std::move(columns[i].second)});
  return Query(this, Route::kWrite, std::move(sql), std::move(params));
}

// Returns the INSERT text for a table and its column names, reusing an earlier one when both
// match. Values play no part in the match because the text holds only placeholders. The lock
// covers search and insertion together, so two threads cannot add the same shape twice.
std::string Builder::InsertSql(std::string_view table, const ColumnMap& columns) {
  // Enough for every collection and system table a process writes to.
  constexpr size_t kMaxShapes = 64;
  auto same_names = [&](const InsertShape& shape) {
    if (shape.table != table || shape.columns.size() != columns.size()) return false;
    for (size_t i = 0; i < columns.size(); ++i) {
      // Order matters: the same columns in another order form a separate shape, because
      // placeholders are numbered by position.
      if (shape.columns[i] != columns[i].first) return false;
    }
    return true;
  };
  std::lock_guard lock(insert_shapes_mu_);
  for (const auto& shape : insert_shapes_) {
    if (same_names(shape)) return shape.sql;
  }

  std::string sql;
  sql.reserve(32 + table.size() + 24 * columns.size());
  sql += "INSERT INTO ";
  AppendQuotedTableName(sql, table);
  sql += " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    AppendQuotedColumnName(sql, columns[i].first);
  }
  sql += ") VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "{:";
    sql += ColumnParam(i);
    sql += '}';
  }
  sql += ')';
  // Nothing is evicted. Once 64 shapes are stored, further ones are built anew on each call, which
  // costs time but gives the same text.
  if (insert_shapes_.size() < kMaxShapes) {
    InsertShape shape{std::string(table), {}, sql};
    shape.columns.reserve(columns.size());
    for (const auto& column : columns) shape.columns.push_back(column.first);
    insert_shapes_.push_back(std::move(shape));
  }
  return sql;
}

// Setting "name" with the condition "id={:id}" yields SET name={:kl__c0} WHERE id={:id}, with the
// names quoted. An empty condition updates every row.
Query Builder::Update(std::string_view table, const ColumnMap& columns, std::string_view where, Params params) {
  std::string sql = "UPDATE " + QuoteTableName(table) + " SET ";
  Params all;
  all.reserve(columns.size() + params.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    all.push_back({ColumnParam(i), columns[i].second});
    sql += QuoteColumnName(columns[i].first) + "={:" + all.back().name + "}";
  }
  if (!where.empty()) sql += " WHERE " + std::string(where);
  // The caller's parameters are merged last, so one named like a generated placeholder, such as
  // "kl__c0", would replace that column's new value.
  MergeParams(all, std::move(params));
  return Query(this, Route::kWrite, std::move(sql), std::move(all));
}

// An empty condition deletes every row of the table. The condition is inserted as written, so
// values belong in the parameters.
Query Builder::Delete(std::string_view table, std::string_view where, Params params) {
  std::string sql = "DELETE FROM " + QuoteTableName(table);
  if (!where.empty()) sql += " WHERE " + std::string(where);
  return Query(this, Route::kWrite, std::move(sql), std::move(params));
}

Query Builder::DropTable(std::string_view table) {
  return Query(this, Route::kWrite, "DROP TABLE " + QuoteTableName(table));
}

Query& Query::Bind(Params params) {
  MergeParams(params_, std::move(params));
  return *this;
}

Query& Query::WithContext(Context context) {
  context_ = std::move(context);
  return *this;
}

Query& Query::WithDefaultTimeout(std::chrono::nanoseconds timeout) {
  default_timeout_ = timeout;
  return *this;
}

Query& Query::WithLockRetry(int max_retries) {
  lock_retries_ = max_retries;
  return *this;
}

Query& Query::WithFailedSql(bool wrap) {
  failed_sql_ = wrap;
  return *this;
}

// The time limit comes from the first source that applies: an explicit context, a positive default
// timeout, then the builder's read timeout. The last is for reads only, so a write with neither of
// the others runs under a plain context.
Result<int64_t> Query::Run(const RowCallback* on_row, bool first_row_only) const {
  Context context;
  if (context_) context = *context_;
  else if (default_timeout_ && default_timeout_->count() > 0) context = context.WithTimeout(*default_timeout_);
  else if (builder_->read_timeout().count() > 0 &&
           (route_ == Route::kRead || (route_ == Route::kAuto && IsReadStatement(sql_)))) {
    context = context.WithTimeout(builder_->read_timeout());
  }

  // Each attempt uses the same context, so retries do not start with a fresh time limit.
  auto once = [&] { return builder_->Run(route_, sql_, params_, context, on_row, first_row_only); };
  Result<int64_t> result =
      lock_retries_ > 0 ? RunWithLockRetry<int64_t>(once, lock_retries_, builder_->lock_retry_pause()) : once();
  if (!result && failed_sql_) {
    // The SQL is added with its placeholders unexpanded, which keeps bound values out of the
    // message. The OS code is carried over so that callers can still test it.
    return Fail(Error(result.error().message() + "; failed query: " + sql_, result.error().os_code()));
  }
  return result;
}

Result<int64_t> Query::Execute() const { return Run(nullptr, false); }

Result<void> Query::Each(RowCallback on_row) const {
  auto result = Run(&on_row, false);
  if (!result) return Fail(result.error());
  return {};
}

// Stops after the first row and turns an empty result into NoRowsError. A failure inside the
// callback is returned as itself, because the result is checked before the flag.
Result<void> Query::One(RowCallback on_row) const {
  bool found = false;
  auto first = [&](const RowView& row) -> Result<void> {
    found = true;
    return on_row(row);
  };
  RowCallback callback(first);
  auto result = Run(&callback, true);
  if (!result) return Fail(result.error());
  if (!found) return Fail(NoRowsError());
  return {};
}

// Copies all rows into memory; if reading fails midway, the rows gathered so far are dropped and
// only the error is returned.
Result<std::vector<std::vector<DbValue>>> Query::Rows() const {
  std::vector<std::vector<DbValue>> rows;
  auto collect = [&](const RowView& row) -> Result<void> {
    auto& values = rows.emplace_back();
    int count = row.ColumnCount();
    values.reserve(count);
    for (int column = 0; column < count; ++column) values.push_back(row.Value(column));
    return {};
  };
  if (auto ok = Each(collect); !ok) return Fail(ok.error());
  return rows;
}

Result<std::vector<std::string>> Query::Column() const {
  std::vector<std::string> values;
  auto collect = [&](const RowView& row) -> Result<void> {
    // Only the first column is read, as text, and copied into a string of its own.
    values.emplace_back(row.Text(0));
    return {};
  };
  if (auto ok = Each(collect); !ok) return Fail(ok.error());
  return values;
}

SelectQuery::SelectQuery(Builder* builder, const std::vector<std::string>& columns) : builder_(builder) {
  for (const auto& column : columns) AndSelect(column);
}

SelectQuery& SelectQuery::AndSelect(std::string column) {
  if (!columns_.empty()) columns_ += ", ";
  columns_ += column;
  return *this;
}

// Repeated calls add tables separated by commas.
SelectQuery& SelectQuery::From(std::string table) {
  if (!from_.empty()) from_ += ", ";
  std::string_view name = table;
  // The first space splits table from alias: "users u" quotes "users" and "u" separately.
  // Everything after that space is taken as the alias, so "users AS u" would not be read as an
  // alias clause.
  auto space = name.find(' ');
  from_ += QuoteTableName(name.substr(0, space));
  if (space != std::string_view::npos) from_ += " " + QuoteTableName(name.substr(space + 1));
  return *this;
}

SelectQuery& SelectQuery::AndWhere(std::string condition, Params params) {
  if (!condition.empty()) {
    // Both sides get parentheses so that precedence holds: "a=1 OR b=2" followed by "c=3" gives
    // "(a=1 OR b=2) AND (c=3)". With an empty condition the parameters are still merged.
    where_ = where_.empty() ? condition : "(" + where_ + ") AND (" + condition + ")";
  }
  MergeParams(params_, std::move(params));
  return *this;
}

// The whole condition so far becomes one side of the OR: a, then AndWhere b, then OrWhere c gives
// "((a) AND (b)) OR (c)".
SelectQuery& SelectQuery::OrWhere(std::string condition, Params params) {
  if (!condition.empty()) {
    where_ = where_.empty() ? condition : "(" + where_ + ") OR (" + condition + ")";
  }
  MergeParams(params_, std::move(params));
  return *this;
}

// Unlike From, this adds the text unquoted, so the caller must quote any names in it.
SelectQuery& SelectQuery::FromSql(std::string sql) {
  if (from_.empty()) from_ = std::move(sql);
  else from_.append(", ").append(sql);
  return *this;
}

SelectQuery& SelectQuery::OrderBy(std::string order) {
  if (!order_.empty()) order_ += ", ";
  order_ += order;
  return *this;
}

SelectQuery& SelectQuery::Limit(int64_t limit) {
  limit_ = limit;
  return *this;
}

SelectQuery& SelectQuery::Offset(int64_t offset) {
  offset_ = offset;
  return *this;
}

SelectQuery& SelectQuery::Bind(Params params) {
  MergeParams(params_, std::move(params));
  return *this;
}

SelectQuery& SelectQuery::WithContext(Context context) {
  context_ = std::move(context);
  return *this;
}

SelectQuery& SelectQuery::WithDefaultTimeout(std::chrono::nanoseconds timeout) {
  default_timeout_ = timeout;
  return *this;
}

SelectQuery& SelectQuery::WithLockRetry(int max_retries) {
  lock_retries_ = max_retries;
  return *this;
}

SelectQuery& SelectQuery::WithFailedSql(bool wrap) {
  failed_sql_ = wrap;
  return *this;
}

std::string SelectQuery::Sql() const {
  std::string sql;
  sql.reserve(128);
  sql += "SELECT ";
  sql += columns_.empty() ? std::string_view("*") : std::string_view(columns_);
  if (!from_.empty()) sql.append(" FROM ").append(from_);
  if (!where_.empty()) sql.append(" WHERE ").append(where_);
  if (!order_.empty()) sql.append(" ORDER BY ").append(order_);
  // Zero is a real limit and returns no rows; a negative value means no limit.
  if (limit_ >= 0) sql += " LIMIT " + std::to_string(limit_);
  if (offset_ > 0) {
    // SQLite accepts OFFSET only after LIMIT, and a negative limit means unlimited. An offset of
    // 20 alone becomes " LIMIT -1 OFFSET 20".
    if (limit_ < 0) sql += " LIMIT -1";
    sql += " OFFSET " + std::to_string(offset_);
  }
  return sql;
}

// Copies the parameters and context, so the same SelectQuery can be extended and built again. The
// route is fixed to read, whatever the text holds.
Query SelectQuery::Build() const& {
  Query query(builder_, Route::kRead, Sql(), params_);
  if (context_) query.WithContext(*context_);
  if (default_timeout_) query.WithDefaultTimeout(*default_timeout_);
  query.WithLockRetry(lock_retries_).WithFailedSql(failed_sql_);
  return query;
}

Query SelectQuery::Build() && {
  // Moving the parameters here is independent of argument evaluation order, because Sql() does not
  // read them.
  Query query(builder_, Route::kRead, Sql(), std::move(params_));
  if (context_) query.WithContext(std::move(*context_));
  if (default_timeout_) query.WithDefaultTimeout(*default_timeout_);
  query.WithLockRetry(lock_retries_).WithFailedSql(failed_sql_);
  return query;
}

Result<int64_t> PoolBuilder::Run(Route, std::string_view sql, const Params& params, const Context& context,
                                 const RowCallback* on_row, bool first_row_only) {
  // A single write may share its commit with those of other callers.
  if (group_ != nullptr && on_row == nullptr && !first_row_only && CommitGroup::Accepts(sql)) {
    return group_->Run(sql, params, context);
  }
  // The context governs the wait for a connection as well as the statement itself.
  auto lease = pool_.Acquire(context);
  if (!lease) return Fail(lease.error());
  return (*lease)->Run(sql, params, context, on_row, first_row_only);
}

Result<int64_t> DualBuilder::Run(Route route, std::string_view sql, const Params& params, const Context& context,
                                 const RowCallback* on_row, bool first_row_only) {
  // This is the same test that Query::Run uses for the read timeout; the two must agree, or a
  // statement could run on one side under the other side's time limit.
  bool read = route == Route::kRead || (route == Route::kAuto && IsReadStatement(sql));
  return (read ? concurrent_ : nonconcurrent_).Run(route, sql, params, context, on_row, first_row_only);
}

}  // namespace orvell
