/*
 * Reads, counts and deletes stored log entries in the auxiliary database. Lookups by id build on
 * LogQuery and the hourly counts use the concurrent handle, while both deletions run on the
 * nonconcurrent one. A failed statement comes back to the caller as its error.
 */
#include "logs/log_queries.h"

#include "db/persistence.h"

namespace orvell {

SelectQuery LogQuery(DbApp& app) { return AuxModelQuery(app, Log()); }

Result<Log> FindLogById(DbApp& app, std::string_view id) {
  Log found;
  auto scanned = LogQuery(app)
                     .AndWhere("[[id]] = {:id}", {{"id", DbValue(std::string(id))}})
                     .Limit(1)
                     .One([&](const RowView& row) { return ScanModel(found, row); });
  if (!scanned) return Fail(scanned.error());
  return found;
}

Result<std::vector<LogsStatsItem>> LogsStats(DbApp& app, std::string_view condition, const Params& params) {
  // The format fixes minutes and seconds at zero, so 13:47:10 and 13:05:00 both become 13:00:00
  // and fall into one group.
  std::string sql = "SELECT count(id) as total, strftime('%Y-%m-%d %H:00:00', created) as date FROM {{_logs}}";
  if (!condition.empty()) {
    sql += " WHERE (";
    sql += condition;
    sql += ")";
  }
  // Hours without entries give no row, and no order is requested for the result.
  sql += " GROUP BY date";
  std::vector<LogsStatsItem> items;
  auto scanned = app.AuxConcurrentDB()
                     .NewQuery(std::move(sql))
                     .Bind(params)
                     .WithDefaultTimeout(app.QueryTimeout())
                     .Each([&](const RowView& row) -> Result<void> {
                       LogsStatsItem item;
                       // Read by position: 0 is the count and 1 the hour, so these must follow the
                       // SELECT list.
                       item.total = row.Int(0);
                       item.date = DateTime::Scan(row.Value(1));
                       items.push_back(item);
                       return {};
                     });
  if (!scanned) return Fail(scanned.error());
  return items;
}

Result<void> DeleteOldLogs(DbApp& app, const DateTime& before) {
  auto deleted = app.AuxNonconcurrentDB()
                     .Delete("_logs", "[[created]] <= {:date}", {{"date", DbValue(before.String())}})
                     .Execute();
  if (!deleted) return Fail(deleted.error());
  return {};
}

Result<void> DeleteLogsOutsideRetention(DbApp& app, const DateTime& before, int64_t min_level) {
  // Either test is enough: with `min_level` 4, an entry of level 0 goes however new it is, and one
  // of level 8 only once its time is reached.
  auto deleted = app.AuxNonconcurrentDB()
                     .Delete("_logs", "[[created]] <= {:date} OR [[level]] < {:level}",
                             {{"date", DbValue(before.String())}, {"level", DbValue(min_level)}})
                     .Execute();
  if (!deleted) return Fail(deleted.error());
  return {};
}

}  // namespace orvell
