// libFuzzer target for record filters and sorts: the input's first line is a
// filter and its second a sort, resolved over a fixed schema (relations,
// back-relations, JSON, multi-valued and hidden fields, a collection that
// guests may not list) for a guest, an authenticated user and a superuser.
// A refused input must come with an error message; an accepted one must
// give a query that SQLite prepares, with every placeholder bound.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_app.h"
#include "db/notation.h"
#include "db/persistence.h"
#include "resolver/apply_filter.h"
#include "resolver/record_field_resolver.h"

namespace {

using orvell::collections::Collection;

// The abort is what libFuzzer records as a crash, so the message has to be printed before it.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// Any failed save ends the run, since filters would otherwise be checked against an incomplete
// schema.
void Store(orvell::BaseApp& app, Collection& collection) {
  auto saved = orvell::Save(app, collection);
  if (!saved) Die("save " + collection.name + ": " + saved.error().message());
}

// The JSON may be an array of fields or a single field object; both forms are used below.
void AddFields(Collection& collection, const std::string& json) {
  if (!collection.fields.AddMarshaledJson(json)) Die("fields of " + collection.name);
}

// Holds what is costly to set up and is shared by all inputs: an app with its stored schema, the
// request data, and a separate SQLite connection to the app's database file on which the finished
// queries are prepared.
struct Harness {
  Harness() {
    // A writable array, because mkdtemp replaces the trailing X characters in place.
    char pattern[] = "/tmp/orvell-resolver-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Die("mkdtemp");
    dir = pattern;
    orvell::BaseAppConfig config;
    config.data_dir = dir + "/kl_data";
    app = std::make_unique<orvell::BaseApp>(config);
    if (!app->Bootstrap()) Die("bootstrap");

    // The first dereference opens the result, the second the pointer. Since auto makes a copy, the
    // changed rule reaches the app only through Store.
    auto users = **app->FindCollectionByNameOrId("users");
    users.list_rule = "";
    Store(*app, users);
    Collection tags = orvell::collections::NewBaseCollection("tags", "tags_id");
    AddFields(tags, R"([{"type":"text","name":"name"},{"type":"bool","name":"public"},)"
                    R"({"type":"relation","name":"owner","collectionId":"_kl_users_auth_","maxSelect":1}])");
    // The rule leads back to posts, which itself has a relation to tags, so resolving a filter can
    // meet a cycle between the two. At this save posts does not exist yet.
    tags.list_rule = "public = true || owner = @request.auth.id || @collection.posts.tags ?= id";
    Store(*app, tags);
    Collection posts = orvell::collections::NewBaseCollection("posts", "posts_id");
    AddFields(posts, R"([{"type":"text","name":"title"},)"
                     R"({"type":"relation","name":"author","collectionId":"_kl_users_auth_","maxSelect":1},)"
                     R"({"type":"relation","name":"tags","collectionId":"tags_id","maxSelect":9},)"
                     R"({"type":"select","name":"labels","values":["a","b","c"],"maxSelect":3},)"
                     R"({"type":"json","name":"data"},{"type":"geoPoint","name":"where"},)"
                     R"({"type":"number","name":"views"},{"type":"text","name":"secret","hidden":true}])");
    posts.list_rule = "";
    Store(*app, posts);
    // A relation to itself once the collection exists.
    AddFields(posts, R"({"type":"relation","name":"parent","collectionId":"posts_id","maxSelect":1})");
    Store(*app, posts);
    Collection comments = orvell::collections::NewBaseCollection("comments");
    // Two relations to the same collection, one single and one with up to five values, give posts
    // two different back-relations from comments.
    AddFields(comments, R"([{"type":"relation","name":"post","collectionId":"posts_id","maxSelect":1},)"
                        R"({"type":"relation","name":"posts","collectionId":"posts_id","maxSelect":5},)"
                        R"({"type":"text","name":"body"}])");
    comments.list_rule = "post.author = @request.auth.id";
    comments.AddIndex("idx_comments_post", true, "`post`");
    Store(*app, comments);
    // The one collection made here without a list rule. Its relation to posts makes it reachable
    // from there as a back-relation.
    Collection notes = orvell::collections::NewBaseCollection("notes");
    AddFields(notes, R"([{"type":"relation","name":"post","collectionId":"posts_id","maxSelect":1}])");
    Store(*app, notes);

    auto found = app->FindCachedCollectionByNameOrId("posts");
    if (!found) Die("posts");
    // Looked up after the last Store, so the shared collection already has the parent field and
    // agrees with the tables in the file.
    posts_collection = *found;
    auto users_found = app->FindCachedCollectionByNameOrId("users");
    if (!users_found) Die("users");
    user.info.method = "GET";
    // The body uses field names of posts, and its author equals the id of the signed-in user
    // below, so filters that compare request data with fields find values.
    user.info.body = boost::json::object{{"title", "x"}, {"tags", boost::json::array{"t1", "t2"}}, {"author", "u1"}};
    user.auth = orvell::resolver::AuthData{*users_found, boost::json::object{{"id", "u1"}, {"email", "a@x.com"}}};
    guest.info.method = "GET";
    guest.info.query["q"] = "1";

    // Opened once the schema is complete. Read-only is enough, since queries are prepared on this
    // connection but never stepped.
    std::string db_path = config.data_dir + "/data.db";
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Die("open data.db");
  }

  // The order matters: the harness closes its own connection, then the app lets go of its state,
  // and only then is the directory removed. The error code keeps remove_all from throwing out of a
  // destructor. After an abort this does not run, so a crash leaves the directory in /tmp.
  ~Harness() {
    sqlite3_close(db);
    if (app) (void)app->ResetBootstrapState();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string dir;
  std::unique_ptr<orvell::BaseApp> app;
  orvell::resolver::ResolverTools tools;
  std::shared_ptr<const Collection> posts_collection;
  orvell::resolver::RequestData guest;
  orvell::resolver::RequestData user;
  sqlite3* db = nullptr;
};

// Runs one filter and sort through a new resolver and query, so nothing bound for one caller
// carries over to the next. A null request means that no request data exists at all, which differs
// from a guest with an empty login.
void Check(Harness& harness, std::string_view filter, std::string_view sort,
           const orvell::resolver::RequestData* request, bool superuser) {
  orvell::resolver::RecordFieldResolver resolver(*harness.app, harness.tools, harness.posts_collection, request,
                                                 superuser);
  auto query = orvell::resolver::RecordsQuery(*harness.posts_collection);
  std::vector<orvell::filter::SortField> fields;
  if (!sort.empty()) fields = orvell::filter::ParseSortFromString(sort);
  // Bounds the size of the query: of ten sort fields the first eight are used.
  if (fields.size() > 8) fields.resize(8);
  auto applied = orvell::resolver::ApplyFilter(harness.tools.exprs, query, resolver, filter, fields);
  if (!applied) {
    if (applied.error().message().empty()) Die("an error without a message");
    return;
  }
  std::string sql = query.Sql();
  auto expanded = orvell::ExpandNotation(sql);
  // SQLite prepares a statement with unbound placeholders without complaint and treats them as
  // NULL, so a missing parameter has to be found by comparing names.
  for (const auto& name : expanded.params) {
    bool bound = false;
    for (const auto& param : query.params) bound = bound || param.name == name;
    if (!bound) Die("unbound placeholder " + name + " in: " + sql);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(harness.db, expanded.sql.c_str(), static_cast<int>(expanded.sql.size()), &stmt, &tail);
  // Prepare compiles only the first statement and leaves tail at the rest. Text after it means the
  // input broke out of the condition, and a null statement means there was nothing to compile.
  if (rc != SQLITE_OK || stmt == nullptr || (tail != nullptr && *tail != '\0')) {
    Die(std::string("query does not prepare (") + sqlite3_errmsg(harness.db) + "):\n" + expanded.sql);
  }
  sqlite3_finalize(stmt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Longer inputs are skipped to keep each run short.
  if (input.size() > 4096) return 0;
  size_t newline = input.find('\n');
  // Without a newline, find gives npos, so substr takes the whole input as the filter and the sort
  // stays empty. The input "a=1\n-title\nx" gives the filter "a=1" and the sort "-title"; the
  // third line is dropped.
  std::string_view filter = input.substr(0, newline);
  std::string_view sort = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  if (sort.find('\n') != std::string_view::npos) sort = sort.substr(0, sort.find('\n'));
  // The same text runs as guest, user, superuser and without a request, because the caller decides
  // which fields and rules the resolver applies.
  Check(harness, filter, sort, &harness.guest, false);
  Check(harness, filter, sort, &harness.user, false);
  Check(harness, filter, sort, &harness.user, true);
  Check(harness, filter, sort, nullptr, false);
  return 0;
}
