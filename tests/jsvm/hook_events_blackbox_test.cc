// Script handlers of the collection, auth, mail and realtime hooks against
// the real orvell-backend: what the event shows and what a handler changes.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>

#include "apis/blackbox_support.h"
#include "apis/curl_client.h"
#include "apis/sse_client.h"
#include "support/smtp_peer.h"

namespace orvell::testing {
namespace {

namespace json = boost::json;

// Ann takes the paths that succeed. The blocked user has a valid password, so a refused sign-in
// can only come from the hook.
constexpr const char* kSetup = R"({
  "records": {
    "_superusers": [{"email": "root@example.com", "password": "root-password"}],
    "users": [{"email": "ann@example.com", "password": "ann-password"},
              {"email": "blocked@example.com", "password": "blocked-password"}]
  }
})";

// A handler passes control on with e.next(); one that throws before it stops the request. The name
// after a handler, such as "tasks", limits it to that collection, which does not exist yet when
// this script loads. Values that never reach a reply are written with console.log, and the tests
// look for those lines in the server's output.
constexpr const char* kHooks = R"JS(
onCollectionCreateRequest((e) => {
  if (e.collection.name === "forbidden") throw new BadRequestError("Reserved collection name");
  e.collection.listRule = "";
  e.next();
});
onCollectionAfterCreateSuccess((e) => {
  console.log("collection created: " + e.collection.name + " as " + e.type);
  e.next();
});
onModelAfterCreateSuccess((e) => {
  console.log("model saved: " + e.model.tableName() + " " + e.model.get("title") + " as " + e.type);
  e.next();
}, "tasks");
onRecordsListRequest((e) => {
  try { e.result = {}; } catch (err) { console.log("assigning result: " + err.message); }
  console.log("listing " + e.records.length + " of " + e.collection.name + " page " + e.result.page);
  e.next();
}, "tasks");
onRecordAuthWithPasswordRequest((e) => {
  if (e.identity === "blocked@example.com") throw new ForbiddenError("Blocked sign-in");
  e.next();
}, "users");
onRecordAuthRequest((e) => {
  e.meta = { scripted: e.authMethod, email: e.record.get("email") };
  e.next();
}, "users");
onMailerRecordVerificationSend((e) => {
  e.message.subject = "Scripted for " + e.record.get("email");
  e.next();
});
onMailerSend((e) => {
  e.message.headers = { "X-Scripted": "yes" };
  e.message.to = [{ name: "", address: "redirected@example.com" }];
  e.next();
});
routerAdd("POST", "/api/send-verification", (e) => {
  $mails.sendRecordVerification($app, $app.findAuthRecordByEmail("users", "blocked@example.com"));
  return e.noContent(204);
});
onFileTokenRequest((e) => {
  console.log("file token for " + e.record.get("email") + " " + (e.token.length > 0));
  e.token = "replaced-" + e.token.length;
  e.next();
});
onSettingsUpdateRequest((e) => {
  if (e.newSettings.meta.appName === "Renamed") e.newSettings.meta = Object.assign(e.newSettings.meta, { appName: "Scripted" });
  e.next();
});
onSettingsListRequest((e) => {
  console.log("settings smtp password shown: " + JSON.stringify(e.settings.smtp.password ?? null) + ", old name " +
              $app.settings().meta.appName);
  e.next();
});
onRealtimeConnectRequest((e) => {
  console.log("realtime connect " + (e.client.id.length > 0));
  e.next();
});
onRealtimeMessageSend((e) => {
  if (e.message.name === "KL_CONNECT") {
    e.message = { name: "KL_CONNECT", data: JSON.stringify({ clientId: e.client.id, scripted: true }) };
  }
  e.next();
});
)JS";

// The backend is shared, so settings patched by one test remain for the next. The settings test
// therefore sets the application name it checks instead of relying on an earlier value.
class HookEventsBlackboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    backend_ = new ApiBackend(kSetup, {{"events.kl.js", kHooks}});
    ASSERT_EQ(backend_->error(), "") << backend_->output();
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  static int port() { return backend_->port(); }
  static const std::string& root() { return backend_->root_token(); }

  static ApiBackend* backend_;
};

ApiBackend* HookEventsBlackboxTest::backend_ = nullptr;

TEST_F(HookEventsBlackboxTest, CollectionRequestHookEditsAndRejectsCollections) {
  // The request names no listRule, so the empty rule in the reply can only come from the hook,
  // which sets it before e.next() lets the save go on.
  auto made = Call(port(), "POST", "/api/collections",
                   R"({"name":"tasks","type":"base","fields":[{"name":"title","type":"text"}]})", root());
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.Json().at("listRule"), "");
  EXPECT_TRUE(backend_->server()->WaitFor("collection created: tasks as create")) << backend_->output();
  // The stored collection has the rule the hook set: guests may list.
  EXPECT_EQ(Call(port(), "GET", "/api/collections/tasks/records").status, 200);
  // The guest request just above triggers this line. It shows that a list handler sees the records
  // and the page before the reply is sent.
  EXPECT_TRUE(backend_->server()->WaitFor("listing 0 of tasks page 1")) << backend_->output();
  // The handler tries to replace e.result and catches the error. That the page number is still
  // logged afterwards shows that the failed assignment left the result as it was.
  EXPECT_TRUE(backend_->server()->WaitFor("assigning result: result cannot be assigned")) << backend_->output();
  auto task = Call(port(), "POST", "/api/collections/tasks/records", R"({"title":"first task"})", root());
  ASSERT_EQ(task.status, 200) << task.body;
  EXPECT_TRUE(backend_->server()->WaitFor("model saved: tasks first task as create")) << backend_->output();

  // The hook throws before e.next(), so the collection must not exist afterwards, which the 404
  // below confirms.
  auto refused = Call(port(), "POST", "/api/collections", R"({"name":"forbidden","type":"base"})", root());
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.Json().at("message"), "Reserved collection name.");
  EXPECT_EQ(Call(port(), "GET", "/api/collections/forbidden", "", root()).status, 404);
}

TEST_F(HookEventsBlackboxTest, AuthHooksSeeTheIdentityAndAddMeta) {
  auto login = Call(port(), "POST", "/api/collections/users/auth-with-password",
                    R"({"identity":"ann@example.com","password":"ann-password"})");
  ASSERT_EQ(login.status, 200) << login.body;
  // The hook builds meta from e.authMethod, so the value names the way of signing in and not the
  // password itself.
  EXPECT_EQ(login.Json().at("meta").at("scripted"), "password") << login.body;
  EXPECT_EQ(login.Json().at("meta").at("email"), "ann@example.com") << login.body;

  std::string token(login.Json().at("token").as_string());
  auto file_token = Call(port(), "POST", "/api/files/token", "", token);
  ASSERT_EQ(file_token.status, 200) << file_token.body;
  // rfind with position 0 tests for a prefix. What follows it is the length of the token that was
  // replaced, which is not pinned here.
  EXPECT_EQ(file_token.Json().at("token").as_string().rfind("replaced-", 0), 0u) << file_token.body;
  // The true at the end means that the event already carried a token when the handler ran, before
  // the handler put its own in place.
  EXPECT_TRUE(backend_->server()->WaitFor("file token for ann@example.com true")) << backend_->output();

  auto blocked = Call(port(), "POST", "/api/collections/users/auth-with-password",
                      R"({"identity":"blocked@example.com","password":"blocked-password"})");
  EXPECT_EQ(blocked.status, 403) << blocked.body;
  EXPECT_EQ(blocked.Json().at("message"), "Blocked sign-in.");
}

TEST_F(HookEventsBlackboxTest, MailHooksEditTheMessage) {
  SmtpPeer peer;
  ASSERT_NE(peer.port(), 0) << peer.output();
  // Points the server at the test's own mail peer, whose port is known only at run time, so this
  // must come before any mail is requested.
  auto patched = Call(port(), "PATCH", "/api/settings",
                      R"({"meta":{"appName":"Orchard","appURL":"https://orchard.test","senderName":"Orchard",
                          "senderAddress":"hello@orchard.test"},
                          "smtp":{"enabled":true,"host":"127.0.0.1","port":)" +
                          std::to_string(peer.port()) + "}}",
                      root());
  ASSERT_EQ(patched.status, 200) << patched.body;
  auto asked = Call(port(), "POST", "/api/collections/users/request-verification", R"({"email":"ann@example.com"})");
  ASSERT_EQ(asked.status, 204) << asked.body;
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u) << backend_->output();
  // Two hooks shape this mail: the one for verification mails sets the subject, and the general
  // one adds the header and replaces the recipient. All three changes must be present together.
  EXPECT_EQ(MailHeader(mails[0].data, "Subject"), "Scripted for ann@example.com");
  EXPECT_EQ(MailHeader(mails[0].data, "X-Scripted"), "yes");
  EXPECT_EQ(MailHeader(mails[0].data, "To"), "redirected@example.com");
  // The envelope decides where a mail is delivered, whatever its To header says, so the new
  // recipient must appear there and the old one must not.
  EXPECT_NE(mails[0].envelope.find("redirected@example.com"), std::string::npos) << mails[0].envelope;
  EXPECT_EQ(mails[0].envelope.find("ann@example.com"), std::string::npos) << mails[0].envelope;

  // A record mail sent from script passes through the same hooks.
  auto sent = Call(port(), "POST", "/api/send-verification");
  ASSERT_EQ(sent.status, 204) << sent.body;
  // The count includes the first mail, so the new one is at index 1.
  mails = peer.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u) << backend_->output();
  EXPECT_EQ(MailHeader(mails[1].data, "Subject"), "Scripted for blocked@example.com");
}

TEST_F(HookEventsBlackboxTest, SettingsHooksEditTheUpdateAndNeverSeeSecrets) {
  // The hook acts only on the name "Renamed", so "Scripted" in the reply shows that its edit was
  // applied to the update. The password travels in the same patch so that the next steps can look
  // for it.
  auto patched = Call(port(), "PATCH", "/api/settings",
                      R"({"meta":{"appName":"Renamed"},"smtp":{"password":"top-secret-password"}})", root());
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(patched.Json().at("meta").at("appName"), "Scripted") << patched.body;
  auto listed = Call(port(), "GET", "/api/settings", "", root());
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.Json().at("meta").at("appName"), "Scripted");
  // The script turns an absent password into null, so the line reads the same whether the member
  // is missing or null. The name comes from $app.settings(), which shows that the edited value was
  // stored.
  EXPECT_TRUE(backend_->server()->WaitFor("settings smtp password shown: null, old name Scripted")) << backend_->output();
  EXPECT_EQ(backend_->output().find("top-secret-password"), std::string::npos);
}

TEST_F(HookEventsBlackboxTest, RealtimeHooksSeeTheClientAndRewriteMessages) {
  // Connecting is enough to fire both hooks: the connect hook logs, and the message hook rewrites
  // the first event, KL_CONNECT.
  SseClient client(port());
  auto first = client.Next();
  ASSERT_TRUE(first.has_value()) << client.head();
  EXPECT_EQ(first->name, "KL_CONNECT");
  auto data = json::parse(first->data);
  // This member exists only in the data the script wrote, so it tells the rewritten message from
  // the server's own.
  EXPECT_EQ(data.at("scripted"), true) << first->data;
  EXPECT_FALSE(data.at("clientId").as_string().empty());
  EXPECT_TRUE(backend_->server()->WaitFor("realtime connect true")) << backend_->output();
}

}  // namespace
}  // namespace orvell::testing
