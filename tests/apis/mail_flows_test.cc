// The e-mail confirmation flows of the real backend over HTTP, with mail
// delivered to a real SMTP server on loopback: request, read the link from
// the mail, confirm, and the effects.

#include <future>
#include <regex>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "blackbox_support.h"
#include "curl_client.h"
#include "support/smtp_peer.h"

namespace orvell::testing {
namespace {

// The token of the first link to `path` in `mail`.
std::string LinkToken(const ReceivedMail& mail, const std::string& path) {
  std::smatch match;
  std::string text = DecodeQuotedPrintable(mail.data);
  if (!std::regex_search(text, match, std::regex(path + "/([A-Za-z0-9_.-]+)"))) return "";
  return match[1];
}

class MailFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
  void TearDown() override { curl_global_cleanup(); }

  // Starts the server with SMTP delivery to `peer`.
  void Start(const SmtpPeer& peer) {
    ASSERT_NE(peer.port(), 0) << peer.output();
    backend_ = std::make_unique<ApiBackend>(
        R"({"records": {"_superusers": [{"email": "root@example.com", "password": "root-password-1"}]}})");
    ASSERT_EQ(backend_->error(), "");
    root_ = backend_->root_token();
    auto patched = Call(port(), "PATCH", "/api/settings",
                        R"({"meta":{"appName":"Orchard","appURL":"https://orchard.test","senderName":"Orchard",
                            "senderAddress":"hello@orchard.test"},
                            "smtp":{"enabled":true,"host":"127.0.0.1","port":)" +
                            std::to_string(peer.port()) + "}}",
                        root_);
    ASSERT_EQ(patched.status, 200) << patched.body;
  }

  std::string Login(const std::string& collection, const std::string& email, const std::string& password) {
    auto reply = Call(port(), "POST", "/api/collections/" + collection + "/auth-with-password",
                      R"({"identity":")" + email + R"(","password":")" + password + R"("})");
    auto json = reply.Json();
    if (!json.is_object() || !json.as_object().contains("token")) return "";
    return std::string(json.at("token").as_string());
  }
  boost::json::object User(const std::string& email, const std::string& name = "Ann") {
    boost::json::object body{{"email", email}, {"password", "first-password"}, {"passwordConfirm", "first-password"},
                             {"name", name}};
    auto made = Call(port(), "POST", "/api/collections/users/records", boost::json::serialize(body));
    EXPECT_EQ(made.status, 200) << made.body;
    return made.Json().is_object() ? made.Json().as_object() : boost::json::object();
  }
  boost::json::value Sql(const std::string& query) {
    return Call(port(), "POST", "/api/sql", boost::json::serialize(boost::json::object{{"query", query}}), root_)
        .Json();
  }
  Reply Post(const std::string& path, const boost::json::object& body, const std::string& token = "") {
    return Call(port(), "POST", "/api/collections/users/" + path, boost::json::serialize(body), token);
  }
  int port() const { return backend_->port(); }

  std::unique_ptr<ApiBackend> backend_;
  std::string root_;
};

TEST_F(MailFlowsTest, VerificationMailsOnceAndConfirmsTheRecord) {
  SmtpPeer peer;
  Start(peer);
  User("ann@example.com");
  User("done@example.com");
  Sql("UPDATE users SET verified = 1 WHERE email = 'done@example.com'");

  // Unknown, verified and repeated requests all answer alike; one mail goes.
  for (const char* email : {"ann@example.com", "nobody@example.com", "done@example.com", "ann@example.com"}) {
    auto asked = Post("request-verification", {{"email", email}});
    EXPECT_EQ(asked.status, 204) << email << ": " << asked.body;
  }
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(peer.Messages().size(), 1u);
  EXPECT_EQ(MailHeader(mails[0].data, "To"), "ann@example.com");
  EXPECT_EQ(MailHeader(mails[0].data, "From"), "Orchard <hello@orchard.test>");
  EXPECT_EQ(MailHeader(mails[0].data, "Subject"), "Verify your Orchard email");
  EXPECT_NE(mails[0].data.find("text/plain"), std::string::npos);
  std::string token = LinkToken(mails[0], "https://orchard.test/_/#/auth/confirm-verification");
  ASSERT_FALSE(token.empty()) << mails[0].data;

  auto bad = Post("confirm-verification", {{"token", "not-a-token"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json().at("data").at("token").at("code").as_string(), "validation_invalid_token_claims");
  auto confirmed = Post("confirm-verification", {{"token", token}});
  EXPECT_EQ(confirmed.status, 204) << confirmed.body;
  auto row = Sql("SELECT verified FROM users WHERE email = 'ann@example.com'");
  EXPECT_EQ(row.at("rows").at(0).at(0).as_string(), "1") << row;

  auto superusers = Call(port(), "POST", "/api/collections/_superusers/request-verification",
                         R"({"email":"root@example.com"})");
  EXPECT_EQ(superusers.status, 400);
  EXPECT_EQ(superusers.Json().at("message").as_string(), "All superusers are verified by default.");
  auto invalid = Post("request-verification", {{"email", "not an address"}});
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.Json().at("data").at("email").at("code").as_string(), "validation_is_email");
}

TEST_F(MailFlowsTest, RecordValuesCannotAddHeaders) {
  SmtpPeer peer;
  Start(peer);
  auto changed = Call(port(), "PATCH", "/api/collections/users",
                      R"({"verificationTemplate":{"subject":"Hi {RECORD:name}",
                          "body":"<p>{APP_URL}/_/#/auth/confirm-verification/{TOKEN}</p>"}})",
                      root_);
  ASSERT_EQ(changed.status, 200) << changed.body;
  User("ann@example.com", "x\r\nBcc: other@example.test");
  ASSERT_EQ(Post("request-verification", {{"email", "ann@example.com"}}).status, 204);
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(CountMailHeaders(mails[0].data, "Subject"), 1) << mails[0].data;
  EXPECT_EQ(CountMailHeaders(mails[0].data, "Bcc"), 0) << mails[0].data;
  EXPECT_EQ(MailHeader(mails[0].data, "Subject"), "Hi xBcc: other@example.test");
  EXPECT_EQ(boost::json::serialize(boost::json::parse(mails[0].envelope).at("to")), R"(["ann@example.com"])");
}

TEST_F(MailFlowsTest, ParallelRequestsWhileASendIsSlowDeliverOneMail) {
  SmtpPeer peer({"--delay", "5"});
  Start(peer);
  User("ann@example.com");
  for (const char* path : {"request-verification", "request-password-reset"}) {
    std::vector<std::future<long>> replies;
    for (int i = 0; i < 20; ++i) {
      replies.push_back(std::async(std::launch::async, [&] {
        return Post(path, {{"email", "ann@example.com"}}).status;
      }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), 204) << path;
  }
  auto mails = peer.WaitForMessages(2, std::chrono::seconds(40));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  mails = peer.Messages();
  ASSERT_EQ(mails.size(), 2u);
  std::vector<std::string> subjects = {MailHeader(mails[0].data, "Subject"), MailHeader(mails[1].data, "Subject")};
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Reset your Orchard password", "Verify your Orchard email"}));
}

TEST_F(MailFlowsTest, PasswordResetSetsThePasswordAndEndsOlderTokens) {
  SmtpPeer peer;
  Start(peer);
  User("ann@example.com");
  std::string old_login = Login("users", "ann@example.com", "first-password");
  ASSERT_FALSE(old_login.empty());
  ASSERT_EQ(Post("request-password-reset", {{"email", "ann@example.com"}}).status, 204);
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  std::string token = LinkToken(mails[0], "https://orchard.test/_/#/auth/confirm-password-reset");
  ASSERT_FALSE(token.empty()) << mails[0].data;

  auto mismatch = Post("confirm-password-reset",
                       {{"token", token}, {"password", "second-password"}, {"passwordConfirm", "other-password"}});
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.Json().at("data").at("passwordConfirm").at("code").as_string(), "validation_values_mismatch");
  auto reset = Post("confirm-password-reset",
                    {{"token", token}, {"password", "second-password"}, {"passwordConfirm", "second-password"}});
  EXPECT_EQ(reset.status, 204) << reset.body;

  EXPECT_FALSE(Login("users", "ann@example.com", "second-password").empty());
  EXPECT_TRUE(Login("users", "ann@example.com", "first-password").empty());
  // The reset went to the record's address: it is verified now.
  EXPECT_EQ(Sql("SELECT verified FROM users").at("rows").at(0).at(0).as_string(), "1");
  // The used token and the auth token from before no longer work.
  auto again = Post("confirm-password-reset",
                    {{"token", token}, {"password", "third-password"}, {"passwordConfirm", "third-password"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Json().at("data").at("token").at("code").as_string(), "validation_invalid_token");
  auto refreshed = Post("auth-refresh", {}, old_login);
  EXPECT_EQ(refreshed.status, 401) << refreshed.body;
}

TEST_F(MailFlowsTest, EmailChangeMovesTheRecordToTheNewAddress) {
  SmtpPeer peer;
  Start(peer);
  User("ann@example.com");
  User("bob@example.com");
  std::string ann = Login("users", "ann@example.com", "first-password");
  ASSERT_FALSE(ann.empty());
  EXPECT_EQ(Post("request-email-change", {{"newEmail", "ann@example.com"}}, ann).Json().at("data").at("newEmail").at(
                "code"),
            "validation_not_in_invalid");
  EXPECT_EQ(Post("request-email-change", {{"newEmail", "bob@example.com"}}, ann).Json().at("data").at("newEmail").at(
                "code"),
            "validation_invalid_new_email");
  EXPECT_EQ(Post("request-email-change", {{"newEmail", "new@example.com"}}).status, 401);
  auto asked = Post("request-email-change", {{"newEmail", "ann.new@example.com"}}, ann);
  ASSERT_EQ(asked.status, 204) << asked.body;
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(MailHeader(mails[0].data, "To"), "ann.new@example.com");
  std::string token = LinkToken(mails[0], "https://orchard.test/_/#/auth/confirm-email-change");
  ASSERT_FALSE(token.empty()) << mails[0].data;

  auto wrong = Post("confirm-email-change", {{"token", token}, {"password", "not-it"}});
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.Json().at("data").at("password").at("code").as_string(), "validation_invalid_password");
  auto confirmed = Post("confirm-email-change", {{"token", token}, {"password", "first-password"}});
  EXPECT_EQ(confirmed.status, 204) << confirmed.body;
  EXPECT_FALSE(Login("users", "ann.new@example.com", "first-password").empty());
  EXPECT_TRUE(Login("users", "ann@example.com", "first-password").empty());
  EXPECT_EQ(Post("auth-refresh", {}, ann).status, 401);
}

TEST_F(MailFlowsTest, TheTestEmailSendsTheChosenTemplate) {
  SmtpPeer peer;
  Start(peer);
  struct Case {
    const char* tmpl;
    const char* subject;
  };
  const Case cases[] = {{"verification", "Verify your Orchard email"},
                        {"password-reset", "Reset your Orchard password"},
                        {"email-change", "Confirm your Orchard new email address"},
                        {"otp", "OTP for Orchard"},
                        {"login-alert", "Login from a new location"}};
  size_t count = 0;
  for (const auto& c : cases) {
    auto sent = Call(port(), "POST", "/api/settings/test/email",
                     boost::json::serialize(boost::json::object{{"email", "check@example.com"}, {"template", c.tmpl}}),
                     root_);
    ASSERT_EQ(sent.status, 204) << c.tmpl << ": " << sent.body;
    auto mails = peer.WaitForMessages(++count);
    ASSERT_EQ(mails.size(), count);
    EXPECT_EQ(MailHeader(mails.back().data, "Subject"), c.subject);
    EXPECT_EQ(MailHeader(mails.back().data, "To"), "check@example.com");
  }
  auto otp = DecodeQuotedPrintable(peer.Messages()[3].data);
  EXPECT_NE(otp.find("123456"), std::string::npos);
}

TEST_F(MailFlowsTest, ADeliveryFailureFailsTheTestEmail) {
  SmtpPeer peer({"--auth", "mailer:secret"});
  Start(peer);
  // The peer wants TLS before AUTH and offers no STARTTLS: the credentials
  // are kept back even on loopback and the server refuses the mail.
  auto patched = Call(port(), "PATCH", "/api/settings", R"({"smtp":{"username":"mailer","password":"secret"}})", root_);
  ASSERT_EQ(patched.status, 200);
  auto sent = Call(port(), "POST", "/api/settings/test/email", R"({"email":"check@example.com","template":"otp"})",
                   root_);
  EXPECT_EQ(sent.status, 400) << sent.body;
  EXPECT_EQ(std::string(sent.Json().at("message").as_string()).find("Failed to send the test email. Raw error: \n"),
            0u);
  EXPECT_TRUE(peer.Messages().empty());
}

}  // namespace
}  // namespace orvell::testing
