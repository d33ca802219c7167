#include "db/connection.h"

#include <sqlite3.h>

#include <algorithm>

#include "db/notation.h"
#include "db/shared_map_vfs.h"

namespace orvell {

struct Connection::Cached {
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> names;
  bool in_use = false;

  ~Cached() { sqlite3_finalize(stmt); }
};

namespace {

// Finalizes a statement that is not kept in the cache.
struct StatementGuard {
  sqlite3_stmt* stmt = nullptr;
  ~StatementGuard() { sqlite3_finalize(stmt); }
};

bool IsBlank(const char* text, const char* end) {
  for (; text < end; ++text) {
    if (*text != ' ' && *text != '\n' && *text != '\t' && *text != '\r' && *text != ';') return false;
  }
  return true;
}

// The value named `name`; `hint` is where it sits when the values come in
// placeholder order, as generated statements give them, which spares a
// search per placeholder.
const Param* FindParam(const Params& params, std::string_view name, size_t hint) {
  if (hint < params.size() && params[hint].name == name) return &params[hint];
  for (const auto& param : params) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

int Bind(sqlite3_stmt* stmt, int index, const DbValue& value) {
  struct Visitor {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(stmt, index); }
    int operator()(int64_t number) const { return sqlite3_bind_int64(stmt, index, number); }
    int operator()(double number) const { return sqlite3_bind_double(stmt, index, number); }
    // The values outlive the run, so SQLite need not copy them.
    int operator()(const std::string& text) const {
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Blob& blob) const {
      return sqlite3_bind_blob64(stmt, index, blob.bytes.data(), blob.bytes.size(), SQLITE_STATIC);
    }
  };
  return std::visit(Visitor{stmt, index}, value);
}

constexpr char kPragmas[] =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA journal_size_limit = 200000000;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA cache_size = -32000;";

}  // namespace

// Memory statistics are off: keeping them takes a global mutex around every
// allocation SQLite makes, on every thread. Nothing here reads them.
void ConfigureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path, const ConnectionOptions& options) {
  ConfigureSqliteOnce();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           options.vfs ? options.vfs->name().c_str() : nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Fail("failed to open database " + path + ": " + cause);
  }
  std::unique_ptr<Connection> connection(new Connection(db, options));
  // Bound values never change a statement's plan: otherwise SQLite compiles
  // a statement again whenever the bound pattern of a LIKE changes, which is
  // every filtered list request.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // Watches the token of the running statement, if it has one.
  sqlite3_progress_handler(db, 1000, &Connection::OnProgress, connection.get());
  // The busy timeout goes first so that switching the journal mode already
  // waits for other connections.
  std::string pragmas = "PRAGMA busy_timeout = " + std::to_string(options.busy_timeout_ms) + ";" + kPragmas +
                        "PRAGMA wal_autocheckpoint = " + std::to_string(options.wal_autocheckpoint_pages) + ";" +
                        "PRAGMA mmap_size = " + std::to_string(options.mmap_bytes) + ";";
  char* message = nullptr;
  if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return Fail("failed to configure database " + path + ": " + cause);
  }
  // Replaces the automatic checkpoint set above.
  if (options.on_wal_commit) sqlite3_wal_hook(db, &Connection::OnWalCommit, connection.get());
  return connection;
}

Connection::Connection(sqlite3* db, ConnectionOptions options) : db_(db), options_(std::move(options)) {}

void Connection::TrimIdleCache() {
  if (options_.idle_cache_bytes <= 0 || sqlite3_get_autocommit(db_) == 0) return;
  int used = 0;
  int highest = 0;
  if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK) return;
  if (used > options_.idle_cache_bytes) sqlite3_db_release_memory(db_);
}

Connection::~Connection() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

int Connection::OnWalCommit(void* self, sqlite3*, const char*, int wal_pages) {
  static_cast<Connection*>(self)->options_.on_wal_commit(wal_pages);
  return SQLITE_OK;
}

int Connection::OnProgress(void* self) {
  auto* connection = static_cast<Connection*>(self);
  if (connection->options_.interrupts &&
      connection->options_.interrupts->load(std::memory_order_relaxed) != connection->running_epoch_) {
    return 1;
  }
  return connection->running_context_ != nullptr && !connection->running_context_->Err().empty();
}

Error Connection::LastError(int code, const Context& context) const {
  if (code == SQLITE_INTERRUPT) {
    if (auto reason = context.Err(); !reason.empty()) return Error(std::string(reason));
    return Error("statement interrupted");
  }
  return Error(sqlite3_errmsg(db_));
}

Result<int64_t> Connection::RunOne(sqlite3_stmt* stmt, const std::vector<std::string>& names, const Params& params,
                                   const Context& context, const RowCallback* on_row, bool first_row_only) {
  int count = sqlite3_bind_parameter_count(stmt);
  // In a script a statement may use only some of the numbered placeholders.
  bool dense = static_cast<size_t>(count) == names.size();
  for (int index = 1; index <= count; ++index) {
    if (!dense && sqlite3_bind_parameter_name(stmt, index) == nullptr) continue;
    const std::string& name = names[index - 1];
    const Param* param = FindParam(params, name, static_cast<size_t>(index - 1));
    if (param == nullptr) return Fail("missing value for query parameter " + name);
    if (int rc = Bind(stmt, index, param->value); rc != SQLITE_OK) return Fail(LastError(rc, context));
  }

  // Nested runs (from a row callback) keep the outer token afterwards.
  const Context* outer_context = running_context_;
  const uint64_t outer_epoch = running_epoch_;
  if (context.CanEnd()) running_context_ = &context;
  if (options_.interrupts) running_epoch_ = options_.interrupts->load(std::memory_order_relaxed);
  struct Cleanup {
    Connection* self;
    sqlite3_stmt* stmt;
    const Context* outer_context;
    uint64_t outer_epoch;
    ~Cleanup() {
      sqlite3_reset(stmt);
      self->running_context_ = outer_context;
      self->running_epoch_ = outer_epoch;
    }
  } cleanup{this, stmt, outer_context, outer_epoch};

  while (true) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      if (on_row != nullptr) {
        if (auto ok = (*on_row)(RowView(stmt)); !ok) return Fail(ok.error());
      }
      if (first_row_only) return 0;
      continue;
    }
    if (rc == SQLITE_DONE) break;
    return Fail(LastError(rc, context));
  }
  return sqlite3_stmt_readonly(stmt) ? 0 : sqlite3_changes64(db_);
}

Result<int64_t> Connection::RunScript(std::string_view sql, const Params& params, const Context& context,
                                      const RowCallback* on_row, bool first_row_only) {
  ExpandedSql expanded = ExpandNotation(sql);
  const char* text = expanded.sql.data();
  const char* end = text + expanded.sql.size();
  int64_t changes = 0;
  while (text < end && !IsBlank(text, end)) {
    StatementGuard guard;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, text, static_cast<int>(end - text), &guard.stmt, &tail);
    if (rc != SQLITE_OK) return Fail(LastError(rc, context));
    text = tail;
    if (guard.stmt == nullptr) continue;
    auto result = RunOne(guard.stmt, expanded.params, params, context, on_row, first_row_only);
    if (!result) return result;
    changes = *result;
  }
  return changes;
}

Result<int64_t> Connection::Run(std::string_view sql, const Params& params, const Context& context,
                                const RowCallback* on_row, bool first_row_only) {
  // A token that already ended stops the statement before it starts; the
  // progress handler watches it while it runs.
  if (context.CanEnd() && (context.IsCancelled() || context.IsExpired(Context::CoarseNow()))) {
    return Fail(std::string(context.IsCancelled() ? "context canceled" : "context deadline exceeded"));
  }

  auto start = options_.logger ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  auto log = [&](const auto& result) {
    if (options_.logger) options_.logger(std::chrono::steady_clock::now() - start, sql, params);
    return result;
  };

  auto found = cache_.find(sql);
  if (found == cache_.end()) {
    ExpandedSql expanded = ExpandNotation(sql);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, expanded.sql.data(), static_cast<int>(expanded.sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) return log(Result<int64_t>(std::unexpected(LastError(rc, context))));
    if (stmt == nullptr || !IsBlank(tail, expanded.sql.data() + expanded.sql.size())) {
      // Several statements (or none): run them one by one, uncached.
      sqlite3_finalize(stmt);
      return log(RunScript(sql, params, context, on_row, first_row_only));
    }
    if (cache_.size() >= options_.statement_cache_size) {
      std::erase_if(cache_, [](const auto& entry) { return !entry.second->in_use; });
    }
    auto cached = std::make_unique<Cached>();
    cached->stmt = stmt;
    cached->names = std::move(expanded.params);
    found = cache_.emplace(std::string(sql), std::move(cached)).first;
  }

  Cached& cached = *found->second;
  if (cached.in_use) {
    // The same text is already running on this connection (a query issued
    // from inside another's row callback): use a statement of its own.
    return log(RunScript(sql, params, context, on_row, first_row_only));
  }
  cached.in_use = true;
  auto result = RunOne(cached.stmt, cached.names, params, context, on_row, first_row_only);
  cached.in_use = false;
  return log(result);
}

}  // namespace orvell
