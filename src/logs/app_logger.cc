#include "logs/app_logger.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/log_line.h"
#include "db/persistence.h"
#include "db/table_ops.h"
#include "logs/console.h"
#include "logs/level.h"
#include "logs/log_model.h"
#include "logs/log_queries.h"
#include "types/json_text.h"

namespace orvell::logs {
namespace {

constexpr std::string_view kIdAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kIdLength = 15;
constexpr int kDevMinLevel = -99999;

constexpr size_t kMaxRowsPerInsert = 64;
// Full batches that may wait for the flush thread, and how long a thread
// handing over one more waits for room before it stores the oldest itself.
constexpr size_t kMaxWaitingBatches = 8;
constexpr std::chrono::milliseconds kFlushWait{100};

constexpr size_t kIdTimeLength = 9;  // microseconds in base 36: wraps after about 3 years

// 15 characters of the id alphabet: the entry's time, then random ones. Ids
// of new entries sort after the previous ones, so a batch appends to the
// primary-key index instead of dirtying a random page of it per entry.
std::string LogId(std::chrono::system_clock::time_point time, std::mt19937_64& engine) {
  std::string id(kIdLength, ' ');
  auto micros = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count());
  // The same characters in byte order, so that later times sort later.
  constexpr std::string_view kSortedAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (size_t i = kIdTimeLength; i-- > 0; micros /= kSortedAlphabet.size()) {
    id[i] = kSortedAlphabet[micros % kSortedAlphabet.size()];
  }
  std::uniform_int_distribution<size_t> pick(0, kIdAlphabet.size() - 1);
  for (size_t i = kIdTimeLength; i < kIdLength; ++i) id[i] = kIdAlphabet[pick(engine)];
  return id;
}

DateTime RetentionStart(int64_t max_days) {
  return DateTime::Now().AddDate(0, 0, -static_cast<int>(max_days));
}

// The INSERT of `rows` log rows. Batches are stored in chunks whose sizes
// are powers of two, so that a few statement texts, each kept prepared by
// the connection, serve every batch.
const std::string& LogInsertSql(size_t rows) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    for (size_t count = 1; count <= kMaxRowsPerInsert; count *= 2) {
      std::string sql = "INSERT INTO {{_logs}} ([[id]], [[created]], [[data]], [[message]], [[level]]) VALUES ";
      for (size_t row = 0; row < count; ++row) {
        std::string n = std::to_string(row);
        sql += (row ? ",(" : "(") + ("{:i" + n + "},{:c" + n + "},{:d" + n + "},{:m" + n + "},{:l" + n + "})");
      }
      all.push_back(std::move(sql));
    }
    return all;
  }();
  return texts[static_cast<size_t>(std::countr_zero(rows))];
}

// The five values of a row, named after their column and row.
Result<void> AppendLogParams(DbApp& app, Params& params, size_t row, const orvell::Log& model) {
  auto columns = model.DbExport(app);  // id, created, data, message, level
  if (!columns) return Fail(columns.error());
  std::string n = std::to_string(row);
  for (auto& [name, value] : *columns) params.push_back({name.substr(0, 1) + n, std::move(value)});
  return {};
}

Result<void> InsertLogs(DbApp& app, std::span<const orvell::Log> models) {
  Params params;
  params.reserve(models.size() * 5);
  for (size_t row = 0; row < models.size(); ++row) {
    if (auto added = AppendLogParams(app, params, row, models[row]); !added) return added;
  }
  auto inserted = app.AuxDB().NewQuery(LogInsertSql(models.size())).Bind(std::move(params)).Execute();
  if (!inserted) return Fail(inserted.error());
  return {};
}

// Stores one batch in one transaction, several rows per statement: the log
// rows are plain table rows, so they go in without the per-model save path,
// and SQLite's per-statement work is paid once per chunk. A chunk that fails
// (a statement fails as a whole) is stored again row by row: a failed entry
// is reported on standard error and the rest are still stored. The
// transaction's own result is not reported, since logging must never fail
// the logger.
void StoreBatch(DbApp& app, std::vector<Log>& logs, std::mt19937_64& engine) {
  std::vector<orvell::Log> models(logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    orvell::Log& model = models[i];
    model.set_id(LogId(logs[i].time, engine));
    model.level = logs[i].level;
    model.message = std::move(logs[i].message);
    model.data = std::move(logs[i].data);
    model.created = DateTime::FromTimePoint(logs[i].time);
  }
  (void)AuxRunInTransaction(app, [&](DbApp& tx) -> Result<void> {
    std::span<orvell::Log> rest(models);
    while (!rest.empty()) {
      size_t rows = std::bit_floor(std::min(rest.size(), kMaxRowsPerInsert));
      auto chunk = rest.first(rows);
      rest = rest.subspan(rows);
      if (InsertLogs(tx, chunk)) continue;
      for (auto& model : chunk) {
        if (auto saved = InsertLogs(tx, std::span<const orvell::Log>(&model, 1)); !saved) {
          WriteLogLine(stderr, "Failed to write log " + WriteJson(model.ToJson(), JsonKeyOrder::kAsIs) + " " +
                                   saved.error().message());
        }
      }
    }
    return {};
  });
}

}  // namespace

int AppLogger::MinLevel(bool is_dev, const settings::Settings* settings) {
  if (is_dev) return kDevMinLevel;
  if (settings == nullptr) return kLevelInfo;
  return static_cast<int>(settings->Snapshot()->logs.min_level);
}

Result<std::unique_ptr<AppLogger>> AppLogger::Start(AppLoggerEnv env) {
  if (env.app == nullptr || env.settings == nullptr) return Fail("the application logger needs an app and its settings");
  auto core = std::make_shared<Core>();
  core->env = std::move(env);
  std::weak_ptr<Core> weak_core = core;

  BatchOptions options;
  options.batch_size = core->env.batch_size;
  int initial_level = MinLevel(core->env.is_dev, core->env.settings);
  options.level = [initial_level] { return initial_level; };
  options.before_add_func = [weak_core](const Context&, Log& log) -> bool {
    auto core = weak_core.lock();
    if (!core) return false;
    auto logs_config = core->env.settings->Snapshot()->logs;
    if (core->env.is_dev) {
      PrintConsoleLog(log);
      if (log.level < logs_config.min_level) return false;
    }
    if (core->ticker) core->ticker->Reset();
    return logs_config.max_days > 0;
  };
  options.write_func = [weak_core](const Context&, std::vector<Log> logs) -> Result<void> {
    auto core = weak_core.lock();
    if (!core || !core->open.load()) return {};
    bool full = false;
    {
      std::unique_lock lock(core->batches_mu);
      // Requests can log faster than one thread stores: past the bound, the
      // thread handing a batch over waits for the flush thread to catch up,
      // which keeps the backlog (and the memory it holds) bounded and slows
      // the logging side down to the storing pace. Should the flush thread
      // not get there in time (it may have stopped), this thread stores the
      // oldest batch itself.
      if (core->batches.size() >= kMaxWaitingBatches && core->ticker) {
        core->ticker->Poke();
        full = !core->stored.wait_for(lock, kFlushWait, [&] { return core->batches.size() < kMaxWaitingBatches; });
      }
      core->batches.push_back(std::move(logs));
    }
    if (full) {
      core->StoreOldest();
    } else if (core->ticker) {
      core->ticker->Poke();
    }
    return {};
  };
  auto handler = BatchHandler::Create(std::move(options));
  if (!handler) return Fail(handler.error());

  std::weak_ptr<BatchHandler> weak_handler = *handler;
  // A poke means full batches were handed over: they are stored, and the
  // entries logged since then wait for their own batch or the interval.
  auto tick = [weak_handler, weak_core](FlushTicker::Cause cause) {
    if (cause == FlushTicker::Cause::kInterval) {
      if (auto handler = weak_handler.lock()) (void)handler->WriteAll();
    }
    if (auto core = weak_core.lock()) core->StoreTaken();
  };
  core->ticker = std::make_unique<FlushTicker>(core->env.flush_interval, std::move(tick));
  return std::unique_ptr<AppLogger>(new AppLogger(std::move(core), std::move(*handler)));
}

bool AppLogger::Core::StoreOldest() {
  std::vector<Log> logs;
  {
    std::lock_guard lock(batches_mu);
    if (batches.empty()) return false;
    logs = std::move(batches.front());
    batches.pop_front();
  }
  stored.notify_all();
  if (!open.load()) return true;
  if (env.is_bootstrapped && !env.is_bootstrapped()) return true;
  if (env.settings->Snapshot()->logs.max_days == 0) return true;
  std::lock_guard ids_lock(ids_mu);
  StoreBatch(*env.app, logs, ids);
  return true;
}

void AppLogger::Core::StoreTaken() {
  while (StoreOldest()) {
  }
}

AppLogger::~AppLogger() { Close(); }

Result<void> AppLogger::WriteAll() {
  auto written = handler_->WriteAll();
  core_->StoreTaken();
  return written;
}

void AppLogger::Shutdown() {
  (void)handler_->WriteAll();
  if (core_->ticker) core_->ticker->Stop();
  core_->StoreTaken();  // what the stopped flush thread left
}

void AppLogger::Close() {
  Shutdown();
  core_->open.store(false);
}

void AppLogger::ApplySettings(DbApp& app) {
  handler_->SetLevel(MinLevel(core_->env.is_dev, core_->env.settings));
  auto logs_config = core_->env.settings->Snapshot()->logs;
  if (auto deleted = DeleteLogsOutsideRetention(app, RetentionStart(logs_config.max_days), logs_config.min_level);
      !deleted) {
    logger().Debug("Failed to cleanup old logs", {{"error", deleted.error()}});
  }
  if (logs_config.max_days == 0) {
    if (auto vacuumed = Vacuum(app.AuxNonconcurrentDB()); !vacuumed) {
      logger().Debug("Failed to VACUUM aux database", {{"error", vacuumed.error()}});
    }
  }
}

void AppLogger::DeleteExpired() {
  if (!core_->open.load()) return;
  auto max_days = core_->env.settings->Snapshot()->logs.max_days;
  if (auto deleted = DeleteOldLogs(*core_->env.app, RetentionStart(max_days)); !deleted) {
    logger().Warn("Failed to delete old logs", {{"error", deleted.error()}});
  }
}

}  // namespace orvell::logs
