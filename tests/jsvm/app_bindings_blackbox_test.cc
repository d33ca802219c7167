// The application as hook scripts see it ($app, $expr, Record,
// DynamicModel) against the real orvell-backend.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "apis/blackbox_support.h"
#include "apis/curl_client.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// The tests rely on these numbers: views of 3, 5 and 7 decide which rows pass the range checks,
// and the title "it's" brings a quote into filters and queries. The users collection starts with
// one record, which the form test counts again after a refused submit.
constexpr const char* kSetup = R"({
  "collections": [
    {"name": "posts", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
     "fields": [{"name": "title", "type": "text"}, {"name": "views", "type": "number"}]}
  ],
  "records": {
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "users": [{"email": "ann@example.com", "password": "ann-password"}],
    "posts": [{"title": "first", "views": 3}, {"title": "second", "views": 5}, {"title": "it's", "views": 7}]
  }
})";

// Every route does its work in script and answers with what it saw as JSON, so the checks stay on
// the C++ side. Several handlers set a member such as missing, gone or invalid only inside a catch
// block. If the call in the try block did not throw, the member is absent and the comparison with
// the expected object fails.
constexpr const char* kHooks = R"JS(
// Handlers are compiled from their own source: no top-level names.
routerAdd("POST", "/api/tx/{mode}", (e) => {
  const mode = e.request.pathValue("mode");
  try {
    $app.runInTransaction((txApp) => {
      const record = new Record("posts", { title: "tx-" + mode, views: 1 });
      txApp.save(record);
      if (txApp.countRecords("posts", $expr.hashExp({ title: "tx-" + mode })) !== 1) throw new Error("not visible");
      if (mode === "fail") throw new BadRequestError("Rolled back on purpose");
    });
  } catch (err) {
    return e.json(400, { message: err.message, status: err.status, stored: $app.countRecords("posts", $expr.hashExp({ title: "tx-" + mode })) });
  }
  return e.json(200, { stored: $app.countRecords("posts", $expr.hashExp({ title: "tx-" + mode })) });
});

routerAdd("GET", "/api/by-filter", (e) => {
  const found = $app.findRecordsByFilter("posts", "title = {:title}", "-views", 10, 0, { title: e.requestInfo().query.title });
  return e.json(200, { titles: found.map((r) => r.get("title")) });
});

routerAdd("GET", "/api/raw", (e) => {
  const rows = arrayOf(new DynamicModel({ title: "", views: 0, doubled: 0, missing: nullString(), tags: [] }));
  $app.db().newQuery("SELECT title, views, views * 2 AS doubled, NULL AS missing, '[\"a\"]' AS tags FROM posts " +
                     "WHERE views >= {:min} ORDER BY views").bind({ min: Number(e.requestInfo().query.min) }).all(rows);
  const one = new DynamicModel({ total: 0 });
  $app.db().newQuery("SELECT COUNT(*) AS total FROM posts WHERE title = {:title}").bind({ title: e.requestInfo().query.title ?? "" }).one(one);
  return e.json(200, { rows, total: one.total });
});

routerAdd("GET", "/api/models", (e) => {
  const errors = [];
  for (const shape of [undefined, {}]) {
    try { new DynamicModel(shape); } catch (err) { errors.push(err.message); }
  }
  const collection = new Collection({ name: "tmp", fields: [new TextField({ name: "a" })] });
  collection.fields.add(new NumberField({ name: "b" }));
  const field = new Field({ type: "bool", name: "c" });
  return e.json(200, {
    errors,
    fields: collection.fields.map((f) => f.type + ":" + f.name),
    field: field.type,
    byName: collection.fields.getByName("b").type,
  });
});

routerAdd("GET", "/api/expr", (e) => {
  const list = $app.findAllRecords("posts", $expr.or($expr.hashExp({ title: "first" }), $expr.like("title", "'s")),
                                   $expr.between("views", 1, 10));
  return e.json(200, {
    titles: list.map((r) => r.get("title")).sort(),
    inCount: $app.countRecords("posts", $expr.in("title", "first", "second", "nope")),
    first: $app.findFirstRecordByData("posts", "title", "second").getInt("views"),
  });
});

routerAdd("GET", "/site/{path...}", $apis.static(`${__hooks}/public`, true));
routerAdd("GET", "/plain/{path...}", $apis.static(__hooks + "/public", false));
routerAdd("POST", "/api/login-as", (e) => {
  const user = $app.findAuthRecordByEmail("users", "ann@example.com");
  return $apis.recordAuthResponse(e, user, "script", { via: "hook" });
});
routerAdd("POST", "/api/limited", (e) => e.json(200, { ok: true }), $apis.bodyLimit(10));
routerAdd("GET", "/api/enriched", (e) => {
  const user = $app.findAuthRecordByEmail("users", "ann@example.com");
  $apis.enrichRecord(e, user);
  return e.json(200, user);
});

routerAdd("POST", "/api/form", (e) => {
  const record = new Record("posts", { views: 1 });
  const form = new RecordUpsertForm($app, record);
  form.load({ title: "formed", "views+": 2 });
  form.submit();
  let error = "";
  try {
    const bad = new RecordUpsertForm($app, new Record("users"));
    bad.load({ email: "not an address", password: "long-enough-1", passwordConfirm: "long-enough-1" });
    bad.submit();
  } catch (err) {
    error = err.message;
  }
  return e.json(200, { stored: $app.findRecordById("posts", record.id).getInt("views"), error });
});

routerAdd("POST", "/api/collection", (e) => {
  const collection = new Collection({ name: "scripted", type: "base", fields: [new TextField({ name: "label" })] });
  $app.save(collection);
  const record = new Record(collection, { label: "made by script" });
  $app.save(record);
  const out = { id: collection.id.length > 0, label: $app.findRecordById("scripted", record.id).get("label") };
  collection.fields.add(new NumberField({ name: "size" }));
  $app.save(collection);
  out.fields = $app.findCachedCollectionByNameOrId("scripted").fields.map((f) => f.name).filter((n) => n !== "id");
  try { $app.save(new Collection({ name: "bad name!" })); } catch (err) { out.invalid = err.message.length > 0; }
  $app.delete(collection);
  try { $app.findCollectionByNameOrId("scripted"); } catch (err) { out.gone = true; }
  return e.json(200, out);
});

routerAdd("POST", "/api/files", (e) => {
  const fs = $app.newFilesystem();
  fs.upload("hello storage", "scripts/a.txt");
  const out = { exists: fs.exists("scripts/a.txt"), read: fs.read("scripts/a.txt"),
                listed: fs.list("scripts/").map((o) => o.key) };
  fs.delete("scripts/a.txt");
  out.after = fs.exists("scripts/a.txt");
  try { fs.read("scripts/missing.txt"); } catch (err) { out.missing = err.message.length > 0; }
  return e.json(200, out);
});

routerAdd("POST", "/api/store/{key}", (e) => {
  const store = $app.store();
  store.set(e.request.pathValue("key"), { when: "now", n: 1 });
  return e.json(200, { value: store.get(e.request.pathValue("key")), has: store.has("never") });
});
)JS";

// One backend serves the whole suite, so what a test stores stays visible to those that run later.
// Tests therefore add posts under titles of their own (tx-ok, formed) and with views low enough to
// stay out of the other tests' results.
class AppBindingsBlackboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The public files go into the hooks directory next to the script, because the static routes
    // serve the public folder below __hooks. That also puts app.kl.js one level above the served
    // folder, which the path cases of the static test make use of.
    backend_ = new ApiBackend(kSetup, {{"app.kl.js", kHooks},
                                       {"public/index.html", "<p>index</p>"},
                                       {"public/docs/a.txt", "plain text"}});
    ASSERT_EQ(backend_->error(), "") << backend_->output();
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static int port() { return backend_->port(); }
  // Percent-encodes text for a query value, for example "it's" becomes "it%27s". The buffer
  // belongs to curl and must go back through curl_free, so it is copied into a string first.
  static std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string out(escaped);
    curl_free(escaped);
    return out;
  }

  static ApiBackend* backend_;
};

ApiBackend* AppBindingsBlackboxTest::backend_ = nullptr;

// The last path segment becomes part of the title, so the two calls work on separate records,
// tx-fail and tx-ok. Inside the transaction the handler also counts its own unsaved-to-others
// record through txApp; a count other than 1 would surface here as the message "not visible".
TEST_F(AppBindingsBlackboxTest, TransactionRollsBackOnThrowAndCommitsOtherwise) {
  auto failed = Call(port(), "POST", "/api/tx/fail");
  ASSERT_EQ(failed.status, 400) << failed.body;
  // The error thrown inside comes out of the transaction as it was thrown.
  EXPECT_EQ(failed.Json().at("message"), "Rolled back on purpose.") << failed.body;
  // The reply's own 400 is fixed by the handler's catch block. This member is err.status, so it
  // shows that the error kept its status on the way out of runInTransaction.
  EXPECT_EQ(failed.Json().at("status"), 400) << failed.body;
  // Counted through $app after the transaction ended. The same count was 1 inside it, so 0 means
  // that the save was undone.
  EXPECT_EQ(failed.Json().at("stored"), 0) << failed.body;

  auto committed = Call(port(), "POST", "/api/tx/ok");
  ASSERT_EQ(committed.status, 200) << committed.body;
  EXPECT_EQ(committed.Json().at("stored"), 1) << committed.body;
}

// Each title reaches the filter as the value of {:title}. The first two must match exactly one
// post, the quote in "it's" included, while the others hold filter syntax that must be compared as
// plain text and so match nothing.
TEST_F(AppBindingsBlackboxTest, FilterParametersAreBoundNotSpliced) {
  struct Case {
    const char* title;
    const char* titles;
  };
  // The fourth title shows what is at stake: pasted between single quotes it would read title =
  // 'first' || title != '' and match every titled post. The expected titles are JSON text, parsed
  // before the comparison.
  const Case cases[] = {
      {"first", R"(["first"])"},
      {"it's", R"(["it's"])"},
      {"x' OR 1=1 --", "[]"},
      {"first' || title != '", "[]"},
      {"\" || 1=1 || \"", "[]"},
  };
  for (const auto& c : cases) {
    // Without escaping, the spaces, quotes and operators in these titles would not arrive as one
    // query value.
    auto found = Call(port(), "GET", "/api/by-filter?title=" + Escape(c.title));
    ASSERT_EQ(found.status, 200) << c.title << ": " << found.body << backend_->output();
    EXPECT_EQ(found.Json().at("titles"), json::parse(c.titles)) << c.title;
  }
}

// The shape given to DynamicModel decides how columns come back: tags is selected as the text
// ["a"] but returned as an array, and the column selected as NULL stays null.
TEST_F(AppBindingsBlackboxTest, RawQueriesFillDynamicModels) {
  // A minimum of 4 drops the seeded post with 3 views and keeps those with 5 and 7. It also drops
  // the posts other tests add to the shared backend, with 1 and 3 views, so the result does not
  // depend on test order.
  auto raw = Call(port(), "GET", "/api/raw?min=4&title=" + Escape("x' OR '1'='1"));
  ASSERT_EQ(raw.status, 200) << raw.body << backend_->output();
  // The doubled column is computed by the query, 5 * 2 = 10 and 7 * 2 = 14. Members are compared
  // as JSON objects, so their order does not matter, but the order of the rows does.
  EXPECT_EQ(raw.Json().at("rows"), json::parse(R"([
    {"doubled":10,"missing":null,"tags":["a"],"title":"second","views":5},
    {"doubled":14,"missing":null,"tags":["a"],"title":"it's","views":7}])"))
      << raw.body;
  // Pasted into the query, this title would make the condition true for each row. Bound as a value
  // it equals no stored title, so the count is 0.
  EXPECT_EQ(raw.Json().at("total"), 0);
}

TEST_F(AppBindingsBlackboxTest, ModelConstructorsAndTheirErrors) {
  auto models = Call(port(), "GET", "/api/models");
  ASSERT_EQ(models.status, 200) << models.body;
  // The handler tries undefined and then an empty object, so the same message must come twice: an
  // empty shape is refused like a missing one.
  EXPECT_EQ(models.Json().at("errors"),
            json::parse(R"(["[DynamicModel] missing shape data","[DynamicModel] missing shape data"])"));
  // Field b is added after the collection was built, so its presence here shows that add works on
  // the collection's own list and not on a detached copy.
  EXPECT_EQ(models.Json().at("fields"), json::parse(R"(["text:a","number:b"])"));
  EXPECT_EQ(models.Json().at("field"), "bool");
  EXPECT_EQ(models.Json().at("byName"), "number");
}

TEST_F(AppBindingsBlackboxTest, ExpressionBuildersAndLookups) {
  auto found = Call(port(), "GET", "/api/expr");
  ASSERT_EQ(found.status, 200) << found.body;
  // The first condition accepts "first" by equality and "it's" by the 's pattern; the second,
  // views from 1 to 10, holds for both (3 and 7). The handler sorts the titles because it asks for
  // no order in the lookup.
  EXPECT_EQ(found.Json().at("titles"), json::parse(R"(["first","it's"])")) << found.body;
  // Three titles are asked for, but "nope" belongs to no post, so two are counted.
  EXPECT_EQ(found.Json().at("inCount"), 2);
  EXPECT_EQ(found.Json().at("first"), 5);
}

TEST_F(AppBindingsBlackboxTest, RecordUpsertFormAppliesModifiersAndValidates) {
  auto formed = Call(port(), "POST", "/api/form");
  ASSERT_EQ(formed.status, 200) << formed.body;
  // The record starts with 1 view and the form loads "views+" with 2, so 3 must be stored. A plain
  // assignment would have given 2.
  EXPECT_EQ(formed.Json().at("stored"), 3) << formed.body;
  // Only the presence of a message is checked, so its wording may change without breaking the
  // test.
  EXPECT_FALSE(formed.Json().at("error").as_string().empty()) << formed.body;
  auto users = Call(port(), "GET", "/api/collections/users/records", "", backend_->root_token());
  // Still the one seeded user: the submit with the malformed address must leave no record behind.
  EXPECT_EQ(users.Json().at("totalItems"), 1) << users.body;
}

TEST_F(AppBindingsBlackboxTest, CollectionsSavedUpdatedAndDeletedFromScript) {
  auto made = Call(port(), "POST", "/api/collection");
  // One comparison covers the whole life of the collection: created, used for a record, extended
  // by a field, and deleted. The handler leaves id out of the field list, and because it deletes
  // "scripted" at the end, no later test sees that collection.
  ASSERT_EQ(made.Json(), json::parse(R"({"id":true,"label":"made by script","fields":["label","size"],
                                         "invalid":true,"gone":true})"))
      << made.status << " " << made.body;
}

TEST_F(AppBindingsBlackboxTest, FilesystemStoresReadsListsAndDeletes) {
  auto files = Call(port(), "POST", "/api/files");
  // The handler records exists, read and listed before the delete and after once it is done, so
  // the order of its steps is part of what is checked. The missing member appears only if reading
  // an absent key throws.
  ASSERT_EQ(files.Json(), json::parse(R"({"exists":true,"read":"hello storage","listed":["scripts/a.txt"],
                                          "after":false,"missing":true})"))
      << files.status << " " << files.body;
}

TEST_F(AppBindingsBlackboxTest, StoreKeepsCopiesOfScriptValues) {
  auto stored = Call(port(), "POST", "/api/store/greeting");
  ASSERT_EQ(stored.status, 200) << stored.body;
  // The object must come back with its nested types intact, n as a number and when as a string.
  EXPECT_EQ(stored.Json().at("value"), json::parse(R"({"when":"now","n":1})"));
  EXPECT_EQ(stored.Json().at("has"), false);
}

// The two routes serve the same folder and differ only in the last argument of $apis.static. With
// true an unknown path gets index.html with status 200, with false it gets 404.
TEST_F(AppBindingsBlackboxTest, StaticHandlerServesFilesWithOptionalIndexFallback) {
  struct Case {
    const char* path;
    long status;  // 0: anything but a served file
    const char* body;
  };
  // The last three paths try to climb from public to the hook script, with plain dots, encoded
  // dots and an encoded slash. Any status but 200 passes, since the way of refusing is not pinned
  // down. A null body is not compared.
  const Case cases[] = {
      {"/site/docs/a.txt", 200, "plain text"},
      {"/site/", 200, "<p>index</p>"},
      {"/site/missing/page", 200, "<p>index</p>"},
      {"/plain/docs/a.txt", 200, "plain text"},
      {"/plain/missing/page", 404, nullptr},
      {"/site/../app.kl.js", 0, nullptr},
      {"/plain/%2e%2e/app.kl.js", 0, nullptr},
      {"/plain/..%2fapp.kl.js", 0, nullptr},
  };
  for (const auto& c : cases) {
    auto got = Call(port(), "GET", c.path);
    if (c.status) EXPECT_EQ(got.status, c.status) << c.path << ": " << got.body;
    if (!c.status) EXPECT_NE(got.status, 200) << c.path << ": " << got.body;
    if (c.body) EXPECT_EQ(got.body, c.body) << c.path;
    // Checked for every case whatever its status: routerAdd occurs throughout the hook script, so
    // finding it in a reply would mean that the script's source was served.
    EXPECT_EQ(got.body.find("routerAdd"), std::string::npos) << c.path;
  }
}

TEST_F(AppBindingsBlackboxTest, AuthResponseEnrichAndBodyLimitFromScript) {
  auto login = Call(port(), "POST", "/api/login-as");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.Json().at("meta").at("via"), "hook") << login.body;
  EXPECT_EQ(login.Json().at("record").at("email"), "ann@example.com") << login.body;
  std::string token(login.Json().at("token").as_string());
  // Using the token for a refresh shows that the server accepts what the script's auth response
  // handed out, not merely that some string was returned.
  auto me = Call(port(), "POST", "/api/collections/users/auth-refresh", "", token);
  EXPECT_EQ(me.status, 200) << me.body;

  // Enriched for the requester: the address shows to its owner only.
  auto guest = Call(port(), "GET", "/api/enriched");
  ASSERT_EQ(guest.status, 200) << guest.body;
  // Looks for the key instead of reading it, because at() throws when a member is absent, which is
  // the expected state here.
  EXPECT_FALSE(guest.Json().as_object().contains("email")) << guest.body;
  auto owner = Call(port(), "GET", "/api/enriched", "", token);
  ASSERT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(owner.Json().at("email"), "ann@example.com") << owner.body;

  // The limit is 10 bytes: "{}" has 2 and passes, while the second body has 30 and must be refused
  // with 413.
  EXPECT_EQ(Call(port(), "POST", "/api/limited", "{}").status, 200);
  EXPECT_EQ(Call(port(), "POST", "/api/limited", R"({"long":"more than ten bytes"})").status, 413);
}

}  // namespace
}  // namespace orvell::testing
