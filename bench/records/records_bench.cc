// Record queries against the hand-written SQL they stand for: a filtered,
// sorted page of 30 out of 100,000 records through the rule/filter resolver
// and record building, next to the same SELECT on SQLite's C API; and the
// number of queries an expansion of 30 records with one relation costs.

#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "core/base_app.h"
#include "db/persistence.h"
#include "records/install.h"
#include "records/record_expand.h"
#include "records/record_query.h"
#include "records/record_rules.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"

namespace orvell {
namespace {

// The raw SQL benchmark binds the same conditions by hand as views > 500 and published = 1, so a
// change here must be made there too.
constexpr const char* kFilter = "views > 500 && published = true";

struct Post {
  std::string id;
  std::string title;
  double views;
  bool published;
  std::string created;
  std::string author;
};

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<BaseApp> app;
  CollectionPtr posts;

  Fixture() {
    // The process id keeps runs going on at the same time apart; the removal clears what an
    // earlier process with the same id may have left.
    dir = std::filesystem::temp_directory_path() / ("orvell-records-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    BaseAppConfig config;
    config.data_dir = dir.string();
    app = std::make_unique<BaseApp>(config);
    InstallRecordSystem(*app);
    if (!app->Bootstrap()) std::abort();
    collections::Collection authors = collections::NewBaseCollection("authors");
    (void)authors.fields.AddMarshaledJson(R"([{"type":"text","name":"name"}])");
    authors.list_rule = authors.view_rule = "";
    // Authors are saved before posts are defined because the relation field below needs their
    // collection id.
    if (!Save(*app, authors)) std::abort();
    collections::Collection collection = collections::NewBaseCollection("posts");
    (void)collection.fields.AddMarshaledJson(
        std::string(R"([{"type":"text","name":"title"},{"type":"number","name":"views"},)") +
        R"({"type":"bool","name":"published"},{"type":"text","name":"created"},)" +
        R"({"type":"relation","name":"author","maxSelect":1,"collectionId":")" + authors.id() + R"("}])");
    // With this index SQLite can walk the posts from newest to oldest and stop at the thirtieth
    // match, instead of sorting all the matching rows.
    collection.AddIndex("idx_posts_created", false, "`created`");
    collection.list_rule = collection.view_rule = "";
    if (!Save(*app, collection)) std::abort();
    // Rows are written with plain SQL, 100 authors and 100,000 posts. For i = 12345 the post is
    // p00000000012345, published, by author a00000000000045, with random views from 0 to 999.
    // Creation times lie one second apart, so the sort has no ties. About a quarter of the posts
    // pass the filter, which leaves far more than the 30 a page needs.
    auto& db = app->NonconcurrentDB();
    (void)db.NewQuery(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
            "INSERT INTO authors (id, name) SELECT printf('a%014d', i), 'author ' || i FROM n")
        .Execute();
    (void)db.NewQuery(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
            "INSERT INTO posts (id, title, views, published, created, author) "
            "SELECT printf('p%014d', i), 'post ' || i, abs(random()) % 1000, i % 2, "
            "strftime('%Y-%m-%d %H:%M:%fZ', 1600000000 + i, 'unixepoch'), printf('a%014d', i % 100) FROM n")
        .Execute();
    posts = app->FindCachedCollectionByNameOrId("posts").value();
  }
  // The application lets go of its state before its files are deleted.
  ~Fixture() {
    (void)app->ResetBootstrapState();
    std::filesystem::remove_all(dir);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_FilteredSortedPage(benchmark::State& state) {
  Fixture& f = Shared();
  // Shared by all iterations, so what the expression builder has cached carries over from page to
  // page, while the resolver and the query are made afresh.
  resolver::ResolverTools tools;
  for (auto _ : state) {
    resolver::RecordFieldResolver fields(*f.app, tools, f.posts, nullptr, false);
    filter::ListQuery query = resolver::RecordsQuery(*f.posts);
    std::vector<filter::SortField> sort = {{"created", "DESC"}};
    if (!resolver::ApplyFilter(tools.exprs, query, fields, kFilter, sort)) std::abort();
    query.limit = 30;
    auto records = RunRecordsQuery(*f.app, f.posts, query);
    // Any other count means the filter or the data is off, and the timing would no longer compare
    // with the raw query.
    if (!records || records->size() != 30) std::abort();
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_FilteredSortedPage)->Unit(benchmark::kMicrosecond);

// The baseline for BM_FilteredSortedPage: same file, conditions, order and limit, but through a
// read-only connection of its own.
void BM_FilteredSortedPageRawSql(benchmark::State& state) {
  Fixture& f = Shared();
  sqlite3* db = nullptr;
  sqlite3_open_v2((f.dir / "data.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    // Prepared for every page, as the resolver's query is.
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, title, views, published, created, author FROM posts "
                       "WHERE views > ?1 AND published = ?2 ORDER BY created DESC LIMIT 30",
                       -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, 500);
    sqlite3_bind_int(stmt, 2, 1);
    // The rows read into plain structures, as hand-written code would.
    std::vector<Post> rows;
    rows.reserve(30);
    // Copies the text, since SQLite's pointer is valid only until the next step.
    auto text = [stmt](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      rows.push_back(Post{text(0), text(1), sqlite3_column_double(stmt, 2), sqlite3_column_int(stmt, 3) != 0, text(4),
                          text(5)});
    }
    // Each iteration prepares its own statement, so each must finalize it; a statement left open
    // would also keep sqlite3_close from closing the connection.
    sqlite3_finalize(stmt);
    if (rows.size() != 30) std::abort();
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_FilteredSortedPageRawSql)->Unit(benchmark::kMicrosecond);

// 30 posts and their authors: one query for the page, one for the authors.
void BM_ExpandThirtyRecords(benchmark::State& state) {
  Fixture& f = Shared();
  int64_t queries = 0;
  for (auto _ : state) {
    // Ids are padded to equal length, so comparing them as text follows their numbers: this picks
    // posts 0 to 29. Their authors are i % 100, hence 30 different ones.
    auto page = FindAllRecords(*f.app, f.posts, {"[[id]] < 'p00000000000030'"});
    ++queries;
    if (!page || page->size() != 30) std::abort();
    // Passed to the expansion as its way to fetch related records, so that each fetch is counted.
    ExpandFetchFunc counting = [&](const CollectionPtr& collection, const std::vector<std::string>& ids) {
      ++queries;
      return FindRecordsByIds(*f.app, collection, ids);
    };
    if (!ExpandRecords(*f.app, *page, {"author"}, counting).empty()) std::abort();
  }
  // The average per iteration: 2 when the authors come in one fetch, but 31 if each record fetched
  // its own.
  state.counters["queries"] = benchmark::Counter(static_cast<double>(queries) / state.iterations());
}
BENCHMARK(BM_ExpandThirtyRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvell

BENCHMARK_MAIN();
