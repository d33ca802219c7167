// Script hook files against the real orvell-backend: record request hooks,
// routes, require, concurrency and the restart on change.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "apis/blackbox_support.h"
#include "apis/curl_client.h"
#include "support/temp_dir.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// The three collections keep the hooks apart: posts has the request hook, memos the model and view
// hooks, and notes has none and serves as the control.
constexpr const char* kSetup = R"({
  "collections": [
    {"name": "posts", "type": "base", "listRule": "", "viewRule": "", "createRule": "", "updateRule": "",
     "deleteRule": "", "fields": [{"name": "title", "type": "text"}]},
    {"name": "notes", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
     "fields": [{"name": "title", "type": "text"}]},
    {"name": "memos", "type": "base", "listRule": "", "viewRule": "", "createRule": "",
     "fields": [{"name": "title", "type": "text"}]}
  ],
  "records": {
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "users": [{"email": "ann@example.com", "password": "ann-password"}]
  }
})";

// The title of a new post selects the outcome: reject and teapot throw, silent returns without
// e.next(), async returns a rejected promise, and any other title is wrapped in brackets and
// saved. The JS delimiter is needed because the names route contains a parenthesis followed by a
// quote, which would end a plain raw string early.
constexpr const char* kMainHooks = R"JS(
onRecordCreateRequest((e) => {
  const title = e.record.get("title");
  if (title === "reject") {
    throw new BadRequestError("Rejected title", { title: { code: "validation_rejected", message: "not allowed" } });
  }
  if (title === "teapot") throw new ApiError(418, "short and stout", { spout: { code: "x", message: "y" } });
  if (title === "silent") return;  // never continues: nothing is saved
  if (title === "async") return Promise.reject("no error object");
  e.record.set("title", require("./lib/decorate.js").decorate(title));
  e.next();
}, "posts");

routerAdd("GET", "/api/hello/{name}", (e) => {
  return e.json(200, { greeting: require(`${__hooks}/lib/decorate.js`).decorate(e.request.pathValue("name")) });
});
routerAdd("GET", "/api/me", (e) => {
  const info = e.requestInfo();
  return e.json(200, { id: e.auth.id, infoId: info.auth.id, method: info.method });
}, $apis.requireAuth());
// The hook functions exist while the files load; the route's source carries
// what they were.
const hookKinds = {};
for (const name of ["onRecordCreateRequest", "onRecordAuthWithOAuth2Request", "onMailerRecordOTPSend",
                    "onRecordRequestOTPRequest", "onCollectionAfterCreateSuccess", "onRealtimeConnectRequest",
                    "OnRecordCreateRequest", "onRecordCreateRequestX"]) {
  hookKinds[name] = typeof globalThis[name];
}
routerAdd("GET", "/api/names", "(e) => e.json(200, " + JSON.stringify(hookKinds) + ")");
routerAdd("get", "/api/slow/{n}", (e) => {
  const mine = e.request.pathValue("n");
  sleep(200);
  return e.json(200, { n: mine });
});
)JS";

// Three stages of one record: the create hook turns "memo" into "memo!" before the save, the
// success hook logs what was saved, and the view hook alters only the reply.
constexpr const char* kModelHooks = R"JS(
onRecordCreate((e) => {
  e.record.set("title", e.record.get("title") + "!");
  e.next();
}, "memos");
onRecordAfterCreateSuccess((e) => {
  console.log("memo saved: " + e.record.get("title") + " as " + e.type);
  e.next();
}, "memos");
onRecordViewRequest((e) => {
  e.record.set("title", "viewed " + e.collection.name);
  e.next();
}, "memos");
)JS";

// The bootstrap handler logs after e.next(), when the rest of the chain has run, while the
// terminate handler logs before it.
constexpr const char* kAppHooks = R"JS(
onBootstrap((e) => {
  e.next();
  console.log("bootstrapped, dev mode " + $app.isDev());
});
onTerminate((e) => {
  console.log("terminating, restart " + e.isRestart);
  e.next();
});
)JS";

// Runs for the other scripts' routes as well. A request without the header gives an empty string
// and passes, so only the test that sends X-Block is refused.
constexpr const char* kMiddlewareHooks = R"JS(
routerUse((e) => {
  if (e.request.header("X-Block") !== "") throw new ForbiddenError("Blocked by a script");
  e.next();
});
)JS";

// A broken file is reported and skipped while the others load.
constexpr const char* kBrokenHooks = "routerAdd(\"GET\", \"/api/broken\", (e) => {";

// The schedule means midnight on the first of January, so in practice the job runs only when the
// test starts it through the API. The second job is removed again to show that cronRemove takes
// effect.
constexpr const char* kCronHooks = R"JS(
cronAdd("scriptJob", "0 0 1 1 *", () => { console.log("cron job ran with app " + typeof $app.dataDir()); });
cronAdd("goneJob", "0 0 1 1 *", () => {});
cronRemove("goneJob");
)JS";

constexpr const char* kDecorate = R"JS(
module.exports = { decorate: (text) => "[" + text + "]" };
)JS";

// Tests share one backend and one signed-in user. Posts stay stored between tests, so each test
// counts or reads only titles or ids of its own.
class HooksBlackboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Only names ending in .kl.js are loaded as hooks. The files below lib are plain modules:
    // decorate.js is loaded by require, and not-a-hook.js throws so that loading it by mistake
    // would show in the output. The broken file must not keep the others from loading.
    backend_ = new ApiBackend(kSetup, {{"main.kl.js", kMainHooks},
                                       {"cron.kl.js", kCronHooks},
                                       {"middleware.kl.js", kMiddlewareHooks},
                                       {"model.kl.js", kModelHooks},
                                       {"app.kl.js", kAppHooks},
                                       {"broken.kl.js", kBrokenHooks},
                                       {"empty.kl.js", ""},
                                       {"lib/not-a-hook.js", "throw new Error('never loaded')"},
                                       {"lib/decorate.js", kDecorate}});
    ASSERT_EQ(backend_->error(), "") << backend_->output();
    // The token is fetched once here, and it also shows early that the server works with all the
    // hook files in place.
    auto login = Call(port(), "POST", "/api/collections/users/auth-with-password",
                      R"({"identity":"ann@example.com","password":"ann-password"})");
    ASSERT_EQ(login.status, 200) << login.body;
    user_token_ = std::string(login.Json().at("token").as_string());
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static int port() { return backend_->port(); }

  // Returns the total over all pages. The title goes into the URL and the quoted filter as it is,
  // so it must contain no quote, space or other character that needs escaping.
  static int64_t CountPosts(const std::string& title) {
    auto list = Call(port(), "GET", "/api/collections/posts/records?filter=" + std::string("(title='") + title + "')");
    return list.Json().at("totalItems").as_int64();
  }

  static ApiBackend* backend_;
  static std::string user_token_;
};

ApiBackend* HooksBlackboxTest::backend_ = nullptr;
std::string HooksBlackboxTest::user_token_;

TEST_F(HooksBlackboxTest, CreateHookChangesTheStoredField) {
  auto created = Call(port(), "POST", "/api/collections/posts/records", R"({"title":"hello"})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.Json().at("title"), "[hello]");
  auto id = std::string(created.Json().at("id").as_string());
  // Read again by id, so the changed title is known to be stored and not merely part of the create
  // reply.
  auto viewed = Call(port(), "GET", "/api/collections/posts/records/" + id);
  EXPECT_EQ(viewed.Json().at("title"), "[hello]");
  // The hook is tagged "posts": another collection is left alone.
  auto note = Call(port(), "POST", "/api/collections/notes/records", R"({"title":"hello"})");
  ASSERT_EQ(note.status, 200) << note.body;
  EXPECT_EQ(note.Json().at("title"), "hello");
}

TEST_F(HooksBlackboxTest, ThrownApiErrorsKeepStatusMessageAndDataAndStoreNothing) {
  struct Case {
    const char* title;
    long status;
    const char* message;
    const char* data;
  };
  // Messages come back as sentences, with a capital first letter and a closing period: "Rejected
  // title" becomes "Rejected title.", and the nested "y" becomes "Y.". The codes are left
  // unchanged, and so is the unusual status 418.
  const Case cases[] = {
      {"reject", 400, "Rejected title.", R"({"title":{"code":"validation_rejected","message":"Not allowed."}})"},
      {"teapot", 418, "Short and stout.", R"({"spout":{"code":"x","message":"Y."}})"},
      // A rejected promise whose reason is no error object is a failure too.
      {"async", 400, "Something went wrong while processing your request.", "{}"},
  };
  for (const auto& c : cases) {
    auto created = Call(port(), "POST", "/api/collections/posts/records", json::serialize(json::object{{"title", c.title}}));
    EXPECT_EQ(created.status, c.status) << c.title << ": " << created.body;
    EXPECT_EQ(created.Json().at("message"), c.message) << c.title;
    EXPECT_EQ(created.Json().at("data"), json::parse(c.data)) << c.title;
    EXPECT_EQ(CountPosts(c.title), 0) << c.title;
    // The hook normally stores titles in brackets, so both spellings must be absent to prove that
    // nothing was saved.
    EXPECT_EQ(CountPosts(std::string("[") + c.title + "]"), 0) << c.title;
  }
}

TEST_F(HooksBlackboxTest, HookThatNeverContinuesSavesNothing) {
  auto created = Call(port(), "POST", "/api/collections/posts/records", R"({"title":"silent"})");
  // The exact status is left open; what matters is that a handler which simply returns is not
  // treated as a server error.
  EXPECT_LT(created.status, 500) << created.body;
  EXPECT_EQ(CountPosts("silent"), 0);
  EXPECT_EQ(CountPosts("[silent]"), 0);
}

TEST_F(HooksBlackboxTest, RoutesRequireAuthAndSeeTheRequester) {
  auto guest = Call(port(), "GET", "/api/me");
  // The handler reads e.auth.id, which a guest does not have, so requireAuth must answer before
  // the handler runs.
  EXPECT_EQ(guest.status, 401) << guest.body;
  auto me = Call(port(), "GET", "/api/me", "", user_token_);
  ASSERT_EQ(me.status, 200) << me.body;
  // The id is read once from e.auth and once from requestInfo(); both must name the same user. The
  // next check rules out that they agree only because both are empty.
  EXPECT_EQ(me.Json().at("id"), me.Json().at("infoId"));
  EXPECT_FALSE(me.Json().at("id").as_string().empty());
  EXPECT_EQ(me.Json().at("method"), "GET");
}

// Hook functions are named by the mapping rule (acronyms kept after the
// first letter); the native spelling and unknown names do not exist.
TEST_F(HooksBlackboxTest, HookFunctionNamesFollowTheMappingRule) {
  auto names = Call(port(), "GET", "/api/names");
  ASSERT_EQ(names.status, 200) << names.body;
  // The OAuth2 hook is expected to be absent just like the two misspelled names, so adding it to
  // the server means changing this list.
  EXPECT_EQ(names.Json(), json::parse(R"({
    "onRecordCreateRequest": "function", "onRecordAuthWithOAuth2Request": "undefined",
    "onMailerRecordOTPSend": "function", "onRecordRequestOTPRequest": "function",
    "onCollectionAfterCreateSuccess": "function", "onRealtimeConnectRequest": "function",
    "OnRecordCreateRequest": "undefined", "onRecordCreateRequestX": "undefined"})"));
}

TEST_F(HooksBlackboxTest, RequireLoadsHelperFiles) {
  auto hello = Call(port(), "GET", "/api/hello/bob");
  ASSERT_EQ(hello.status, 200) << hello.body;
  // This route builds the module path from __hooks, while the create hook uses a relative one, so
  // between them the tests cover both forms.
  EXPECT_EQ(hello.Json().at("greeting"), "[bob]");
}

TEST_F(HooksBlackboxTest, ConcurrentSlowRoutesRunSideBySide) {
  constexpr int kRequests = 50;
  // Sized before the threads start, so each one writes its own element without a lock. The replies
  // are checked only after all threads have been joined.
  std::vector<Reply> replies(kRequests);
  std::vector<std::thread> threads;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([i, &replies] { replies[i] = Call(port(), "GET", "/api/slow/" + std::to_string(i)); });
  }
  for (auto& thread : threads) thread.join();
  auto elapsed = std::chrono::steady_clock::now() - started;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(replies[i].status, 200) << replies[i].body;
    // Each reply must carry the number from its own request, which would fail if handlers running
    // at the same time shared state.
    EXPECT_EQ(replies[i].Json().at("n"), json::value(std::to_string(i)));
  }
  // One after another they would take 10 s.
  EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST_F(HooksBlackboxTest, ConcurrentCreatesThroughTheHookAllSucceed) {
  constexpr int kCreates = 20;
  std::vector<Reply> replies(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; ++i) {
    threads.emplace_back([i, &replies] {
      replies[i] = Call(port(), "POST", "/api/collections/posts/records",
                        R"({"title":"many)" + std::to_string(i) + R"("})");
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kCreates; ++i) {
    ASSERT_EQ(replies[i].status, 200) << replies[i].body;
    EXPECT_EQ(replies[i].Json().at("title"), json::value("[many" + std::to_string(i) + "]"));
  }
}

TEST_F(HooksBlackboxTest, CronJobsRunWithTheBaseApplication) {
  auto crons = Call(port(), "GET", "/api/crons", "", backend_->root_token());
  ASSERT_EQ(crons.status, 200) << crons.body;
  std::string listed = crons.body;
  EXPECT_NE(listed.find("scriptJob"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("goneJob"), std::string::npos) << listed;
  auto ran = Call(port(), "POST", "/api/crons/scriptJob", "", backend_->root_token());
  EXPECT_EQ(ran.status, 204) << ran.body;
  // The job logs the type of $app.dataDir(), so the word string shows that $app is usable in a
  // job, where there is no request.
  EXPECT_TRUE(backend_->server()->WaitFor("cron job ran with app string")) << backend_->output();
}

TEST_F(HooksBlackboxTest, ModelAndViewHooksSeeTheRecord) {
  auto created = Call(port(), "POST", "/api/collections/memos/records", R"({"title":"memo"})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.Json().at("title"), "memo!");
  EXPECT_TRUE(backend_->server()->WaitFor("memo saved: memo! as create")) << backend_->output();
  auto id = std::string(created.Json().at("id").as_string());
  // The view hook changes the answer, not the stored record.
  auto viewed = Call(port(), "GET", "/api/collections/memos/records/" + id);
  EXPECT_EQ(viewed.Json().at("title"), "viewed memos");
  auto listed = Call(port(), "GET", "/api/collections/memos/records");
  // This is the only test that creates a memo, so the first item is the one made above. The list
  // is not touched by the view hook and shows the stored title.
  EXPECT_EQ(listed.Json().at("items").as_array().at(0).at("title"), "memo!");
}

TEST_F(HooksBlackboxTest, ApplicationHooksRunAtStartAndEnd) {
  // Only the start can be seen while the shared server is running. The line of a terminate handler
  // is checked in EditingAHookFileRestartsOnce, where the server restarts under the test's eyes.
  EXPECT_NE(backend_->output().find("bootstrapped, dev mode false"), std::string::npos) << backend_->output();
}

TEST_F(HooksBlackboxTest, GlobalScriptMiddlewareRunsBeforeRoutes) {
  // The same route is called with and without the header, so the refusal is due to the middleware
  // and not to the route.
  auto blocked = Call(port(), "GET", "/api/hello/bob", "", "", {"X-Block: yes"});
  EXPECT_EQ(blocked.status, 403) << blocked.body;
  EXPECT_EQ(blocked.Json().at("message"), "Blocked by a script.");
  EXPECT_EQ(Call(port(), "GET", "/api/hello/bob").status, 200);
}

TEST_F(HooksBlackboxTest, EmptyHookFileGetsTheTypesReference) {
  // The file was created empty, so this text was written by the server. The path is relative to
  // the hooks directory.
  std::ifstream in(backend_->hooks_dir() / "empty.kl.js");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "/// <reference path=\"../kl_data/types.d.ts\" />\n\n");
  // A file with content is left as it is.
  std::ifstream main(backend_->hooks_dir() / "main.kl.js");
  std::string main_content((std::istreambuf_iterator<char>(main)), std::istreambuf_iterator<char>());
  EXPECT_EQ(main_content, kMainHooks);
}

TEST_F(HooksBlackboxTest, BrokenHookFileIsReportedAndSkipped) {
  EXPECT_NE(backend_->output().find("failed to execute broken.kl.js:"), std::string::npos) << backend_->output();
  // This is the text that lib/not-a-hook.js throws, so finding it would mean that a plain module
  // was run as a hook file.
  EXPECT_EQ(backend_->output().find("never loaded"), std::string::npos) << backend_->output();
  EXPECT_EQ(Call(port(), "GET", "/api/broken").status, 404);
}

// Sets an environment variable for the servers a test starts.
class ScopedEnv {
 public:
  // Must be created before the ApiBackend that is to see the variable. The destructor removes the
  // variable and does not bring back an earlier value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
};

TEST(HooksEnvironmentTest, DisabledPluginLoadsNoHooks) {
  const std::string hooks = R"JS(routerAdd("GET", "/api/scripted", (e) => e.json(200, { ok: true }));)JS";
  {
    // The inner block ends this server and clears the variable before the second half sets another
    // value. Within it the backend is declared last and so is destroyed first, while the variable
    // is still set.
    ScopedEnv disabled("ORVELL_DISABLE_JSVM", "1");
    ApiBackend backend(kSetup, {{"main.kl.js", hooks}});
    ASSERT_EQ(backend.error(), "") << backend.output();
    EXPECT_EQ(Call(backend.port(), "GET", "/api/scripted").status, 404);
  }
  // Only exactly "1" switches it off.
  ScopedEnv enabled("ORVELL_DISABLE_JSVM", "true");
  ApiBackend backend(kSetup, {{"main.kl.js", hooks}});
  ASSERT_EQ(backend.error(), "") << backend.output();
  EXPECT_EQ(Call(backend.port(), "GET", "/api/scripted").status, 200);
}

TEST(HooksEnvironmentTest, HooksDirectoryComesFromTheEnvironment) {
  TempDir elsewhere;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // server starts.
  std::ofstream(elsewhere.path() / "other.kl.js")
      << R"JS(routerAdd("GET", "/api/elsewhere", (e) => e.json(200, { dir: __hooks }));)JS";
  ScopedEnv dir("ORVELL_HOOKS_DIR", elsewhere.path().string());
  // The default directory also gets a hook file. Its route must answer 404, which shows that the
  // variable replaces that directory instead of adding a second one.
  ApiBackend backend(kSetup, {{"main.kl.js", "routerAdd('GET', '/api/default', (e) => e.json(200, {}))"}});
  ASSERT_EQ(backend.error(), "") << backend.output();
  auto found = Call(backend.port(), "GET", "/api/elsewhere");
  ASSERT_EQ(found.status, 200) << found.body;
  // __hooks is expected as an absolute, normalized path, so the temporary path gets the same
  // treatment before the comparison.
  EXPECT_EQ(found.Json().at("dir"), json::value(std::filesystem::absolute(elsewhere.path()).lexically_normal().string()));
  EXPECT_EQ(Call(backend.port(), "GET", "/api/default").status, 404);
}

// The server restarts once for a burst of saves of a hook file, and not for
// a change below node_modules.
TEST(HooksRestartTest, EditingAHookFileRestartsOnce) {
  const std::string first = R"JS(
routerAdd("GET", "/api/version", (e) => e.json(200, { v: 1 }));
onTerminate((e) => { console.log("terminating, restart " + e.isRestart); e.next(); });
)JS";
  ApiBackend backend(kSetup, {{"main.kl.js", first}, {"node_modules/dep/index.js", "module.exports = 1;"}});
  ASSERT_EQ(backend.error(), "") << backend.output();
  ServerProcess& server = *backend.server();
  EXPECT_EQ(Call(backend.port(), "GET", "/api/version").Json().at("v"), 1);

  std::ofstream(backend.hooks_dir() / "node_modules/dep/index.js") << "module.exports = 2;";
  // The output is drained first, since the absence of a restart line means little until the server
  // has had time to react to the change.
  server.Drain(400);
  EXPECT_EQ(server.output().find("restarting"), std::string::npos) << server.output();

  // The new version has no terminate handler, so the terminating line checked below can only come
  // from the version that was running before the edit.
  const std::string second = R"JS(routerAdd("GET", "/api/version", (e) => e.json(200, { v: 2 }));)JS";
  for (int i = 0; i < 3; ++i) std::ofstream(backend.hooks_dir() / "main.kl.js") << second;
  // The first start counts as one, so the second line marks the end of the restart. Draining once
  // more afterwards gives a surplus restart the chance to show up in the count.
  ASSERT_TRUE(server.WaitForCount("Server started at", 2)) << server.output();
  server.Drain(400);
  const std::string& output = server.output();
  size_t restarts = 0;
  // Continues one character after each hit, so every occurrence is counted once; three quick saves
  // must give exactly one.
  for (size_t at = output.find("main.kl.js changed, restarting..."); at != std::string::npos;
       at = output.find("main.kl.js changed, restarting...", at + 1)) {
    ++restarts;
  }
  EXPECT_EQ(restarts, 1u) << output;
  EXPECT_NE(output.find("terminating, restart true"), std::string::npos) << output;
  std::smatch match;
  // The port is taken from the last start line, because the restarted server need not listen on
  // the port of the first. The text is kept in a named string since the match refers into it.
  std::string after = output.substr(output.rfind("Server started at"));
  ASSERT_TRUE(std::regex_search(after, match, std::regex(R"(127\.0\.0\.1:(\d+))"))) << output;
  auto version = Call(std::stoi(match[1]), "GET", "/api/version");
  ASSERT_TRUE(version.Json().is_object()) << version.status << " " << version.body << "\n" << output;
  // A missing member is compared as null, so the check fails with the body and the server's output
  // printed instead of ending in an exception.
  EXPECT_EQ(version.Json().as_object().if_contains("v") ? *version.Json().as_object().if_contains("v") : json::value(),
            2)
      << version.body << "\n" << output;
}

}  // namespace
}  // namespace orvell::testing
