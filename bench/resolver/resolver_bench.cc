// Parse and resolve of a typical access rule through the record field
// resolver, over a bootstrapped application with a posts collection (a
// single relation to users, a multiple relation to tags with a list rule),
// for an authenticated non-superuser. Target: under 20 µs per build. Also
// runs a filter with several independent multi-valued operands over 500
// posts, whose cost must stay the sum of its parts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base_app.h"
#include "db/persistence.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"

namespace orvell::resolver {
namespace {

constexpr const char* kRule =
    "@request.auth.id != '' && (author = @request.auth.id || status = 'public') && "
    "created > @yesterday && title ~ 'news'";
constexpr const char* kRelationRule = "author.verified = true && tags.name ?= 'go' && @request.auth.id != ''";
// Four independent multi-valued operands: joined into the main query they
// would multiply (9 tags x 9 comments x 9 tags x 9 comments per post).
constexpr const char* kWideFilter =
    "tags.name ?= 'tag7' && comments_via_post.body ?= 'body3' && tags.public ?= true && "
    "comments_via_post.id != 'x' && title != ''";

class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/orvell-resolver-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    BaseAppConfig config;
    config.data_dir = dir_ + "/kl_data";
    app_ = std::make_unique<BaseApp>(config);
    if (!app_->Bootstrap()) std::abort();
    collections::Collection tags = collections::NewBaseCollection("tags", "tags_id");
    if (!tags.fields.AddMarshaledJson(R"([{"type":"text","name":"name"},{"type":"bool","name":"public"}])")) {
      std::abort();
    }
    tags.list_rule = "public = true";
    if (!Save(*app_, tags)) std::abort();
    collections::Collection posts = collections::NewBaseCollection("posts");
    if (!posts.fields.AddMarshaledJson(
            R"([{"type":"text","name":"title"},{"type":"text","name":"status"},{"type":"date","name":"created"},)"
            R"({"type":"relation","name":"author","collectionId":"_kl_users_auth_","maxSelect":1},)"
            R"({"type":"relation","name":"tags","collectionId":"tags_id","maxSelect":9}])")) {
      std::abort();
    }
    if (!Save(*app_, posts)) std::abort();
    collections::Collection comments = collections::NewBaseCollection("comments");
    if (!comments.fields.AddMarshaledJson(
            R"([{"type":"text","name":"body"},)"
            R"({"type":"relation","name":"post","collectionId":")" + posts.id() + R"(","maxSelect":1}])")) {
      std::abort();
    }
    comments.list_rule = "";
    if (!Save(*app_, comments)) std::abort();
    posts_ = *app_->FindCachedCollectionByNameOrId("posts");
    users_ = *app_->FindCachedCollectionByNameOrId("users");
    auto users = **app_->FindCollectionByNameOrId("users");
    users.list_rule = "";
    if (!Save(*app_, users)) std::abort();
    // 500 posts with 9 tags and 9 comments each, 60 tags.
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
         "INSERT INTO tags (id, name, public) SELECT 't' || i, 'tag' || i, i % 2 FROM n");
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
         "INSERT INTO posts (id, title, tags) SELECT 'p' || i, 'title' || i, "
         "(SELECT json_group_array('t' || ((i + k) % 60 + 1)) FROM (SELECT 0 AS k UNION SELECT 1 UNION SELECT 2 "
         "UNION SELECT 3 UNION SELECT 4 UNION SELECT 5 UNION SELECT 6 UNION SELECT 7 UNION SELECT 8)) FROM n");
    Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4500) "
         "INSERT INTO comments (id, post, body) SELECT 'c' || i, 'p' || (i % 500 + 1), 'body' || (i % 10) FROM n");
    request_.info.method = "GET";
    request_.auth = AuthData{users_, boost::json::object{{"id", "u1"}, {"email", "a@x.com"}}};
  }

  ~Fixture() {
    (void)app_->ResetBootstrapState();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void Exec(const std::string& sql) {
    if (!app_->DB().NewQuery(sql).Execute()) std::abort();
  }

  // Builds and runs the filter as a guest list query.
  void RunQuery(benchmark::State& state, const char* filter) {
    for (auto _ : state) {
      RecordFieldResolver resolver(*app_, tools_, posts_, &request_, false);
      auto query = RecordsQuery(*posts_);
      if (!ApplyFilter(tools_.exprs, query, resolver, filter)) std::abort();
      auto rows = app_->DB().NewQuery(query.Sql()).Bind(query.params).Column();
      if (!rows) state.SkipWithError(rows.error().message().c_str());
      benchmark::DoNotOptimize(rows);
    }
  }

  void Run(benchmark::State& state, const char* rule) {
    for (auto _ : state) {
      RecordFieldResolver resolver(*app_, tools_, posts_, &request_, false);
      auto condition = tools_.exprs.BuildExpr(rule, resolver);
      if (!condition) state.SkipWithError(condition.error().message().c_str());
      benchmark::DoNotOptimize(condition);
    }
  }

 private:
  std::string dir_;
  std::unique_ptr<BaseApp> app_;
  ResolverTools tools_;
  std::shared_ptr<const collections::Collection> posts_;
  std::shared_ptr<const collections::Collection> users_;
  RequestData request_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ResolveTypicalRule(benchmark::State& state) { Shared().Run(state, kRule); }
void BM_ResolveRelationRule(benchmark::State& state) { Shared().Run(state, kRelationRule); }
void BM_RunWideFilter(benchmark::State& state) { Shared().RunQuery(state, kWideFilter); }

BENCHMARK(BM_ResolveTypicalRule);
BENCHMARK(BM_ResolveRelationRule);
BENCHMARK(BM_RunWideFilter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvell::resolver

BENCHMARK_MAIN();
