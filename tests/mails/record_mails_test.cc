/*
 * Exercises record mails in two stages: turning a template into subject and HTML, and sending the
 * result over SMTP. The fixture builds an unsaved user and points the application's mail settings
 * at a loopback peer, whose received messages show what was really delivered. The sending tests
 * bind hooks before they call a send function, since handlers are how they edit a message, swap
 * the mailer or stop the send.
 */
#include <gtest/gtest.h>

#include "core/core_test_app.h"
#include "hook/app_hooks.h"
#include "mail/mailer_event.h"
#include "mails/mail_events.h"
#include "mails/mail_template.h"
#include "mails/record_mails.h"
#include "records/record_query.h"
#include "support/smtp_peer.h"

namespace orvell {
namespace {

class RecordMailsTest : public core_test::BootstrappedAppTest {
 protected:
  // The record is built but not saved, so the mail functions must work from the values set here.
  // Password and token key are filled in so that a leak of either would have something to show.
  RecordPtr NewUser(const std::string& name) {
    auto users = app().FindCachedCollectionByNameOrId("users");
    EXPECT_TRUE(users);
    auto record = Record::New(*users);
    record->SetEmail("ann@example.test");
    record->Set("name", boost::json::string(name));
    record->SetPassword("first-password");
    record->SetTokenKey(std::string(50, 'k'));
    return record;
  }
  // The settings are copied, changed and stored back whole. The new app name is why sent subjects
  // say "Orchard", while the template test, which skips this helper, sees "Acme".
  void UseSmtp(const testing::SmtpPeer& peer) {
    ASSERT_NE(peer.port(), 0) << peer.output();
    auto settings = app().Settings().Get();
    settings.smtp.enabled = true;
    settings.smtp.host = "127.0.0.1";
    settings.smtp.port = peer.port();
    settings.meta.app_name = "Orchard";
    app().Settings().Set(std::move(settings));
  }
};

TEST_F(RecordMailsTest, TemplatesEscapeRecordValuesAndKeepHiddenFieldsOut) {
  auto record = NewUser("<b>Ann</b> & \"co\"");
  collections::EmailTemplate tmpl{"{APP_NAME} for {RECORD:name}",
                                  "<p>{RECORD:name} {RECORD:password} {RECORD:tokenKey} {RECORD:verified} {EXTRA}</p>"};
  // The value given for {EXTRA} is itself a placeholder, and it must come out as literal text,
  // which proves that replacement happens in a single pass.
  auto resolved = ResolveMailTemplate(app(), *record, tmpl, {{"{EXTRA}", "{RECORD:name}"}});
  EXPECT_EQ(resolved.subject, "Acme for &lt;b&gt;Ann&lt;/b&gt; &amp; &#34;co&#34;");
  // Replaced values are not read again; hidden fields keep their text.
  EXPECT_NE(resolved.html.find("<p>&lt;b&gt;Ann&lt;/b&gt; &amp; &#34;co&#34; {RECORD:password} {RECORD:tokenKey} "
                               "false {RECORD:name}</p>"),
            std::string::npos)
      << resolved.html;
  EXPECT_EQ(resolved.html.find("<!DOCTYPE html"), 0u);

  // Placeholders passed by the caller win over the built-in ones of the same name.
  auto own = ResolveMailTemplate(app(), *record, tmpl, {{"{RECORD:name}", "given"}, {"{APP_NAME}", "Mine"}});
  EXPECT_EQ(own.subject, "Mine for given");
}

TEST_F(RecordMailsTest, MailHooksMayEditTheMessageOrSwapTheMailer) {
  testing::SmtpPeer peer;
  UseSmtp(peer);
  auto record = NewUser("Ann");
  std::vector<std::string> tokens;
  app().Hooks().OnMailerRecordVerificationSend({"users"}).BindFunc([&](MailerRecordEvent& e) {
    tokens.push_back(e.meta["token"]);
    e.message.subject += " (edited)";
    // The edit has to come before Next, which carries on to the actual send.
    return e.Next();
  });
  ASSERT_TRUE(SendRecordVerification(app(), record));
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(testing::MailHeader(mails[0].data, "Subject"), "Verify your Orchard email (edited)");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_NE(mails[0].data.find(tokens[0].substr(0, 20)), std::string::npos);

  // A mailer put in place by OnMailerSend delivers instead of the client.
  struct Recorder : mail::Mailer {
    std::vector<mail::Message> sent;
    Result<void> Deliver(const mail::Message& message) override {
      sent.push_back(message);
      return {};
    }
  };
  auto recorder = std::make_shared<Recorder>();
  // The handler holds its own shared pointer, so the recorder lives as long as the hook does.
  app().Hooks().OnMailerSend().BindFunc([recorder](MailerEvent& e) {
    e.mailer = recorder;
    return e.Next();
  });
  ASSERT_TRUE(SendRecordPasswordReset(app(), record));
  ASSERT_EQ(recorder->sent.size(), 1u);
  EXPECT_EQ(recorder->sent[0].subject, "Reset your Orchard password");
  EXPECT_EQ(recorder->sent[0].to.at(0).address, "ann@example.test");
  // Gives a stray SMTP delivery time to arrive; the count must stay at the one verification mail
  // sent earlier.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.Messages().size(), 1u);
}

TEST_F(RecordMailsTest, AFailingHandlerStopsTheSend) {
  testing::SmtpPeer peer;
  UseSmtp(peer);
  // Returning an error without calling Next ends the chain, and the caller receives that same
  // error.
  app().Hooks().OnMailerSend().BindFunc([](MailerEvent&) -> Result<void> { return Fail("blocked"); });
  auto sent = SendRecordAuthAlert(app(), NewUser("Ann"), "now - 1.2.3.4");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "blocked");
  EXPECT_TRUE(peer.Messages().empty());
}

}  // namespace
}  // namespace orvell
