#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/builder.h"
#include "db/db_app.h"
#include "db/params.h"
#include "logs/log_model.h"
#include "types/date_time.h"

namespace orvell {

// SELECT of every column of "_logs" on the auxiliary read pool.
SelectQuery LogQuery(DbApp& app);

// The stored log with `id`; the query's "no rows" error when there is none.
Result<Log> FindLogById(DbApp& app, std::string_view id);

// Entries per hour ("date" is the hour, "total" the count), optionally
// limited by `condition` (builder notation, values in `params`). No rows
// give an empty list.
Result<std::vector<LogsStatsItem>> LogsStats(DbApp& app, std::string_view condition = {}, const Params& params = {});

// Deletes the entries created at or before `before`.
Result<void> DeleteOldLogs(DbApp& app, const DateTime& before);

// Deletes the entries created at or before `before` or below `min_level`.
Result<void> DeleteLogsOutsideRetention(DbApp& app, const DateTime& before, int64_t min_level);

}  // namespace orvell
