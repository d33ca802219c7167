// The SMTP client against a real SMTP server on loopback.

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mail/smtp_client.h"
#include "support/smtp_peer.h"

namespace orvell::mail {
namespace {

using testing::CountMailHeaders;
using testing::MailHeader;
using testing::SmtpPeer;

// Only the HTML body is set, so the client has to derive the plain part from it unless a test adds
// a text.
Message SimpleMessage() {
  Message message;
  message.from = {"Support", "support@example.test"};
  message.to = {{"", "ann@example.test"}};
  message.subject = "Hello";
  message.html = "<p>Hello <a href=\"https://x.test/go\">there</a></p>";
  return message;
}

// The host is a parameter because the certificate check and the rule for logins in the clear
// depend on the name used, not only on where the connection ends up.
SmtpOptions To(const SmtpPeer& peer, std::string host = "127.0.0.1") {
  SmtpOptions options;
  options.host = std::move(host);
  options.port = peer.port();
  options.timeout = std::chrono::seconds(10);
  return options;
}

// The peer reports the SMTP envelope as JSON, apart from the message data, so a test can tell who
// was addressed from what the headers show.
boost::json::object Envelope(const testing::ReceivedMail& mail) {
  return boost::json::parse(mail.envelope).as_object();
}

TEST(SmtpClient, DeliversHeadersBothBodiesAndAttachments) {
  SmtpPeer peer;
  // Port 0 means that the peer did not start, and its output then says why.
  ASSERT_NE(peer.port(), 0) << peer.output();
  Message message = SimpleMessage();
  message.to.push_back({"Bob Stone", "bob@example.test"});
  message.cc = {{"", "carol@example.test"}};
  message.bcc = {{"", "dave@example.test"}};
  message.subject = "Grüße aus Köln";
  message.headers["X-Campaign"] = "spring\r\nBcc: eve@example.test";
  // The length is passed because the data holds zero bytes: without it the string would end at the
  // first one, after 8 of the 16 bytes.
  message.attachments["pixel.png"] = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  message.attachments["notes.txt"] = "some notes";
  message.inline_attachments["logo.png"] = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  SmtpClient client(To(peer));
  ASSERT_TRUE(client.Send(message));

  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& data = mails[0].data;
  auto envelope = Envelope(mails[0]);
  EXPECT_EQ(envelope.at("from").as_string(), "support@example.test");
  // The envelope names the To, Cc and Bcc recipients. Dave appears here only, since the Bcc header
  // must be absent from the data.
  EXPECT_EQ(boost::json::serialize(envelope.at("to")),
            R"(["ann@example.test","bob@example.test","carol@example.test","dave@example.test"])");
  EXPECT_EQ(MailHeader(data, "From"), "Support <support@example.test>");
  EXPECT_EQ(MailHeader(data, "To"), "ann@example.test, Bob Stone <bob@example.test>");
  EXPECT_EQ(MailHeader(data, "Cc"), "carol@example.test");
  EXPECT_EQ(CountMailHeaders(data, "Bcc"), 0) << data;
  // With the line break gone, the attempted second header is harmless text inside the first one's
  // value.
  EXPECT_EQ(MailHeader(data, "X-Campaign"), "springBcc: eve@example.test");
  EXPECT_EQ(CountMailHeaders(data, "Subject"), 1);
  // Only the start is compared, so the check does not depend on how the rest of the subject is
  // split or folded.
  EXPECT_EQ(MailHeader(data, "Subject").find("=?UTF-8?q?Gr=C3=BC=C3=9Fe"), 0u) << MailHeader(data, "Subject");
  EXPECT_EQ(MailHeader(data, "MIME-Version"), "1.0");
  EXPECT_TRUE(MailHeader(data, "Message-ID").ends_with("@example.test>"));
  EXPECT_FALSE(MailHeader(data, "Date").empty());
  EXPECT_EQ(MailHeader(data, "Content-Type").find("multipart/mixed"), 0u) << data;
  EXPECT_NE(data.find("multipart/alternative"), std::string::npos);
  auto plain = data.find("text/plain; charset=UTF-8");
  auto html = data.find("text/html; charset=UTF-8");
  ASSERT_NE(plain, std::string::npos) << data;
  ASSERT_NE(html, std::string::npos) << data;
  // In multipart/alternative the later part is the preferred one, so the plain text must come
  // before the HTML.
  EXPECT_LT(plain, html);
  EXPECT_NE(data.find("Hello [there](https://x.test/go)"), std::string::npos) << data;
  // The HTML part is quoted-printable, where a literal "=" is written as "=3D".
  EXPECT_NE(data.find("href=3D\"https://x.test/go\""), std::string::npos) << data;
  EXPECT_NE(data.find("Content-Disposition: attachment; filename=\"pixel.png\""), std::string::npos) << data;
  EXPECT_NE(data.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(data.find("Content-Disposition: attachment; filename=\"notes.txt\""), std::string::npos);
  EXPECT_NE(data.find("c29tZSBub3Rlcw=="), std::string::npos);  // "some notes" in Base64
  EXPECT_NE(data.find("Content-Disposition: inline; filename=\"logo.png\""), std::string::npos);
  // The id is the name of the inline file, so the HTML can show the image as "cid:logo.png".
  EXPECT_NE(data.find("Content-ID: <logo.png>"), std::string::npos);
}

TEST(SmtpClient, AGivenTextIsThePlainPart) {
  SmtpPeer peer;
  ASSERT_NE(peer.port(), 0) << peer.output();
  Message message = SimpleMessage();
  message.text = "my own text";
  ASSERT_TRUE(SmtpClient(To(peer)).Send(message));
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("my own text"), std::string::npos);
  // The text derived from the HTML would contain "[there]", so its absence shows that the given
  // text replaced it and was not added to it.
  EXPECT_EQ(mails[0].data.find("[there]"), std::string::npos);
}

TEST(SmtpClient, StartTlsAndImplicitTlsCheckTheCertificate) {
  struct Case {
    const char* name;
    std::vector<std::string> peer_args;
    bool tls;
  };
  // In the first case the connection starts in the clear and is upgraded although options.tls is
  // false. In the second, TLS is used from the first byte.
  for (const auto& c : {Case{"starttls", {"--starttls"}, false}, Case{"implicit", {"--implicit-tls"}, true}}) {
    SmtpPeer peer(c.peer_args, true);
    ASSERT_NE(peer.port(), 0) << peer.output();
    SmtpOptions options = To(peer, "localhost");
    options.tls = c.tls;
    // A self-signed certificate is not vouched for by the system roots.
    auto refused = SmtpClient(options).Send(SimpleMessage());
    ASSERT_FALSE(refused) << c.name;
    // Nothing else changes between the two attempts, so the refusal came from the certificate
    // check.
    options.skip_tls_verify = true;
    ASSERT_TRUE(SmtpClient(options).Send(SimpleMessage())) << c.name;
    auto mails = peer.WaitForMessages(1);
    ASSERT_EQ(mails.size(), 1u) << c.name;
    EXPECT_TRUE(Envelope(mails[0]).at("tls").as_bool()) << c.name;
  }
}

TEST(SmtpClient, AuthenticatesWithPlainOrLogin) {
  // In the clear to a loopback name, then over STARTTLS.
  SmtpPeer clear({"--auth", "mailer:secret", "--auth-in-clear"});
  ASSERT_NE(clear.port(), 0) << clear.output();
  // The same server accepts both methods, and the login it records names the one used, so the
  // client must follow auth_method and not choose for itself.
  for (const char* method : {"PLAIN", "LOGIN"}) {
    SmtpOptions options = To(clear);
    options.username = "mailer";
    options.password = "secret";
    options.auth_method = method;
    ASSERT_TRUE(SmtpClient(options).Send(SimpleMessage())) << method;
  }
  auto mails = clear.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(Envelope(mails[0]).at("login").as_string(), "mailer:PLAIN");
  EXPECT_EQ(Envelope(mails[1]).at("login").as_string(), "mailer:LOGIN");

  // A rejected login must fail the send, not fall back to sending without one.
  SmtpOptions wrong = To(clear);
  wrong.username = "mailer";
  wrong.password = "wrong";
  EXPECT_FALSE(SmtpClient(wrong).Send(SimpleMessage()));
}

TEST(SmtpClient, CredentialsNeverGoInTheClearToAnotherHost) {
  // 127.0.0.2 is loopback too, but not by one of the names that allow it.
  SmtpPeer clear({"--host", "127.0.0.2", "--auth", "mailer:secret", "--auth-in-clear"});
  ASSERT_NE(clear.port(), 0) << clear.output();
  for (const char* method : {"PLAIN", "LOGIN"}) {
    SmtpOptions options = To(clear, "127.0.0.2");
    options.username = "mailer";
    options.password = "secret";
    options.auth_method = method;
    // The server would accept this login in the clear, so the refusal has to come from the client
    // itself.
    auto sent = SmtpClient(options).Send(SimpleMessage());
    ASSERT_FALSE(sent) << method;
    EXPECT_EQ(sent.error().message(), "unencrypted connection");
  }
  EXPECT_TRUE(clear.Messages().empty());

  SmtpPeer secured({"--host", "127.0.0.2", "--starttls", "--auth", "mailer:secret"}, true);
  ASSERT_NE(secured.port(), 0) << secured.output();
  // The same host is acceptable once STARTTLS has encrypted the connection, even with the
  // certificate check switched off. No method is set here, and PLAIN is what gets used.
  SmtpOptions options = To(secured, "127.0.0.2");
  options.username = "mailer";
  options.password = "secret";
  options.skip_tls_verify = true;
  ASSERT_TRUE(SmtpClient(options).Send(SimpleMessage()));
  auto mails = secured.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(Envelope(mails[0]).at("tls").as_bool());
  EXPECT_EQ(Envelope(mails[0]).at("login").as_string(), "mailer:PLAIN");
}

TEST(SmtpClient, AServerThatNeverAnswersFailsAtTheDeadline) {
  SmtpPeer peer({"--silent"});
  ASSERT_NE(peer.port(), 0) << peer.output();
  SmtpOptions options = To(peer);
  options.timeout = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(SmtpClient(options).Send(SimpleMessage()));
  // The bound is far above the timeout of 1 s, so a slow machine does not fail the test, yet a
  // client that waits for good or for its usual 10 s several times over would.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(SmtpClient, TheSendHookMayEditOrStopTheMessage) {
  SmtpPeer peer;
  ASSERT_NE(peer.port(), 0) << peer.output();
  SmtpClient client(To(peer));
  // The hook changes the message in the event, and the edited one is sent. Next() carries on to
  // the sending, so a hook that wants delivery has to call it.
  client.OnSend().BindFunc([](SendEvent& e) {
    e.message.subject = "Edited";
    return e.Next();
  });
  ASSERT_TRUE(client.Send(SimpleMessage()));
  auto mails = peer.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(MailHeader(mails[0].data, "Subject"), "Edited");

  SmtpClient stopped(To(peer));
  // Returning an error without calling Next() ends the send before delivery, and the caller gets
  // that error unchanged. The hook sits on a second client, so the first one's edit plays no part.
  stopped.OnSend().BindFunc([](SendEvent&) -> Result<void> { return Fail("not today"); });
  auto refused = stopped.Send(SimpleMessage());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not today");
  // The peer still holds only the edited mail from the first client.
  EXPECT_EQ(peer.Messages().size(), 1u);
}

}  // namespace
}  // namespace orvell::mail
