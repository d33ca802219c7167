// Point read by id and single-row insert: our builder and model layer
// against the same statements prepared once on the raw SQLite C API, on the
// same file with the same pragmas and open flags.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/db_app.h"
#include "db/model.h"
#include "db/persistence.h"

namespace orvell {
namespace {

constexpr int kRows = 10000;

class Post : public BaseModel {
 public:
  std::string title;
  int64_t views = 0;

  // Returns the member rather than a constant, so one class can serve several tables;
  // BM_ModelInsert points it at posts_model.
  std::string_view TableName() const override { return table; }
  Result<ColumnMap> DbExport(DbApp&) const override {
    return ColumnMap{{"id", id_}, {"title", title}, {"views", views}};
  }
  // Matches columns by name, so their order in the result does not matter and unknown ones are
  // skipped.
  Result<void> ScanRow(const RowView& row) override {
    int count = row.ColumnCount();
    for (int column = 0; column < count; ++column) {
      auto name = row.ColumnName(column);
      if (name == "id") id_.assign(row.Text(column));
      else if (name == "title") title.assign(row.Text(column));
      else if (name == "views") views = row.Int(column);
    }
    return {};
  }

  std::string_view table = "posts";
};

// Pads the number to nine digits, so IdOf("p", 42) gives "p000000042". Prefix and number together
// must fit the 32-byte buffer, or snprintf cuts the id short.
std::string IdOf(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%09d", prefix, n);
  return buf;
}

// One data directory shared by all benchmarks of the run.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Database> data;
  std::unique_ptr<Database> aux;
  AppHooks hooks;
  std::unique_ptr<BasicDbApp> app;
  sqlite3* raw = nullptr;
  std::vector<std::string> ids;

  Fixture() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvell-db-bench-XXXXXX";
    dir = mkdtemp(pattern);
    data = std::move(*Database::Open((dir / "data.db").string(), {}));
    aux = std::move(*Database::Open((dir / "auxiliary.db").string(), {}));
    app = std::make_unique<BasicDbApp>(*data, *aux, hooks);
    // Reads use posts, which keeps its kRows rows, while each insert benchmark fills a table of
    // its own. The inserts therefore neither change what the reads search nor collide with each
    // other's ids.
    for (const char* table : {"posts", "posts_raw", "posts_model"}) {
      (void)data->DB()
          .NewQuery(std::string("CREATE TABLE ") + table +
                    " (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, views INTEGER NOT NULL)")
          .Execute();
    }
    (void)RunInTransaction(*app, [&](DbApp& tx) -> Result<void> {
      for (int i = 0; i < kRows; ++i) {
        Post post;
        post.set_id(IdOf("p", i));
        post.title = "title of post " + std::to_string(i);
        post.views = i;
        if (auto ok = SaveNoValidate(tx, post); !ok) return ok;
      }
      return {};
    });
    for (int i = 0; i < kRows; ++i) ids.push_back(IdOf("p", i));

    // A second connection to the file that data already has open, opened after the tables exist so
    // that the raw benchmarks can prepare statements against them.
    sqlite3_open_v2((dir / "data.db").c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(raw,
                 "PRAGMA busy_timeout = 10000; PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 200000000;"
                 "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY;"
                 "PRAGMA cache_size = -32000;",
                 nullptr, nullptr, nullptr);
  }

  // The connections are closed before the directory holding their files is removed.
  ~Fixture() {
    sqlite3_close_v2(raw);
    data->Close();
    aux->Close();
    std::filesystem::remove_all(dir);
  }
};

// Built on the first call and kept until the process exits. Benchmarks call this before their
// timed loop, so the setup is not measured.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_RawPointRead(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(f.raw, "SELECT `posts`.* FROM `posts` WHERE `id`=?1 LIMIT 1", -1, SQLITE_PREPARE_PERSISTENT,
                     &stmt, nullptr);
  size_t n = 0;
  for (auto _ : state) {
    // Walks through the ids in order and starts again after the last, so any iteration count
    // works.
    const std::string& id = f.ids[n++ % f.ids.size()];
    Post post;
    // SQLITE_STATIC makes SQLite use the id's bytes without copying them. They belong to the
    // fixture and so outlive the step and the reset.
    sqlite3_bind_text64(stmt, 1, id.data(), id.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // Positions 0, 1 and 2 follow the column order of the CREATE TABLE statement, since the
      // query selects everything.
      post.set_id(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                              sqlite3_column_bytes(stmt, 0)));
      post.title.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), sqlite3_column_bytes(stmt, 1));
      post.views = sqlite3_column_int64(stmt, 2);
      post.MarkAsNotNew();
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(post);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations());
}

// The query is built anew in each iteration, so the time covers building, running and scanning;
// the prebuilt variant below leaves the building out.
void BM_ModelPointRead(benchmark::State& state) {
  Fixture& f = Shared();
  size_t n = 0;
  for (auto _ : state) {
    const std::string& id = f.ids[n++ % f.ids.size()];
    Post post;
    auto ok = ModelQuery(*f.app, post)
                  .AndWhere("[[id]]={:id}", {{"id", id}})
                  .Limit(1)
                  .One([&](const RowView& row) { return ScanModel(post, row); });
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(post);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same read with the query built once and only its id re-bound per call.
void BM_ModelPointReadPrebuilt(benchmark::State& state) {
  Fixture& f = Shared();
  Post post;
  // The id given here is only a placeholder, replaced by Bind before each run. Rows are scanned
  // into the loop's own found object, not into this post.
  Query query = ModelQuery(*f.app, post).AndWhere("[[id]]={:id}", {{"id", std::string()}}).Limit(1).Build();
  size_t n = 0;
  for (auto _ : state) {
    const std::string& id = f.ids[n++ % f.ids.size()];
    Post found;
    query.Bind({{"id", id}});
    auto ok = query.One([&](const RowView& row) { return ScanModel(found, row); });
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawInsert(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(f.raw, "INSERT INTO `posts_raw` (`id`, `title`, `views`) VALUES (?1, ?2, ?3)", -1,
                     SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  // Static because the library may call this function several times while it settles on an
  // iteration count. Starting again from 0 would repeat primary keys and fail the insert.
  static int n = 0;
  for (auto _ : state) {
    Post post;
    post.set_id(IdOf("r", n++));
    post.title = "a new post";
    // n has already moved on by one, so row r000000000 is stored with views 1.
    post.views = n;
    // The strings are bound without a copy, so post must live until the step is done. The next
    // iteration binds all three values again before it steps.
    sqlite3_bind_text64(stmt, 1, post.id().data(), post.id().size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(stmt, 2, post.title.data(), post.title.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(stmt, 3, post.views);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(f.raw));
    sqlite3_reset(stmt);
    post.MarkAsNotNew();
    benchmark::DoNotOptimize(post);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations());
}

void BM_ModelInsert(benchmark::State& state) {
  Fixture& f = Shared();
  // Static for the same reason as in BM_RawInsert: ids must not repeat between calls.
  static int n = 0;
  for (auto _ : state) {
    Post post;
    // The table is changed before Save so that these rows stay out of posts, which the read
    // benchmarks use.
    post.table = "posts_model";
    post.set_id(IdOf("m", n++));
    post.title = "a new post";
    post.views = n;
    auto ok = Save(*f.app, post);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(post);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RawPointRead)->MinTime(1.0);
BENCHMARK(BM_ModelPointRead)->MinTime(1.0);
BENCHMARK(BM_ModelPointReadPrebuilt)->MinTime(1.0);
BENCHMARK(BM_RawInsert)->MinTime(1.0);
BENCHMARK(BM_ModelInsert)->MinTime(1.0);

}  // namespace
}  // namespace orvell

BENCHMARK_MAIN();
