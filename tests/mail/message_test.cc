/*
 * Checks the parts of mailing that need no server: turning HTML into plain text, encoding and
 * vetting names, addresses and headers, and handing a message to a local sendmail program. A
 * message is vetted by CheckMessage, while MessageHeaders and SendmailInput turn it into header
 * pairs and into the full text. Sendmail::Send then feeds that text to a child process. The tests
 * that run a program write small shell scripts into a temporary directory to play its part, so
 * they need /bin/sh.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "mail/html_to_text.h"
#include "mail/mime_headers.h"
#include "mail/sendmail.h"
#include "support/temp_dir.h"

namespace orvell::mail {
namespace {

TEST(HtmlToText, FollowsTheDocumentStructure) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Runs of spaces shrink to one, and blocks, list items and <br> start new lines with CRLF. A
  // link with blank text gets the label LINK, one without a target keeps only its brackets, and
  // the contents of style and script are dropped.
  const Case cases[] = {
      {"<p>Hello   there</p><ul><li>one</li><li>two</li></ul>", "Hello there\r\n- one\r\n- two"},
      {"<p>see <a href=\"https://x.test/a\">the page</a></p>", "see [the page](https://x.test/a)"},
      {"<a href=\"https://x.test/b\"> </a>", "[LINK](https://x.test/b)"},
      {"<a>no target</a>", "[no target]"},
      {"<style>p{color:red}</style><script>alert(1)</script><p>kept</p>", "kept"},
      {"line<br>next", "line\r\nnext"},
      {"<p><b>bold</b> and <i>it</i></p>", "bold and it"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto text = HtmlToText(c.html);
    ASSERT_TRUE(text) << c.html;
    EXPECT_EQ(*text, c.text) << c.html;
  }
}

TEST(HtmlToText, DeepNestingDoesNotExhaustTheStack) {
  std::string html;
  // The elements are never closed, so the conversion must cope with 5000 open levels at the end of
  // input too.
  for (int i = 0; i < 5000; ++i) html += "<div>";
  html += "deep";
  auto text = HtmlToText(html);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "deep");
}

TEST(MailHeaders, EncodeAndCleanValues) {
  EXPECT_EQ(EncodeHeaderWord("plain subject"), "plain subject");
  // The line break is removed, not encoded, so what follows stays part of the same value and
  // cannot start a header of its own.
  EXPECT_EQ(EncodeHeaderWord("a\r\nBcc: x@y.test"), "aBcc: x@y.test");
  // Each UTF-8 byte outside ASCII is written as "=" and two hex digits: "ü" is C3 BC and "ß" is C3
  // 9F. Pure ASCII text is left as it is.
  EXPECT_EQ(EncodeHeaderWord("Grüße"), "=?UTF-8?q?Gr=C3=BC=C3=9Fe?=");
  EXPECT_EQ((Address{"", "a@b.test"}).String(), "a@b.test");
  EXPECT_EQ((Address{"Ann Lee", "a@b.test"}).String(), "Ann Lee <a@b.test>");
  // A bare comma would separate two addresses, so such a name is put in quotes, with the quotes
  // inside it escaped.
  EXPECT_EQ((Address{"Lee, Ann \"A\"", "a@b.test"}).String(), "\"Lee, Ann \\\"A\\\"\" <a@b.test>");
}

TEST(MailHeaders, RefuseLineBreaksInNamesAndAddresses) {
  Message message;
  message.from = {"Support", "support@example.test"};
  message.to = {{"", "ann@example.test"}};
  EXPECT_TRUE(CheckMessage(message));
  // Refused in turn are a line break in the name, one in the address, an empty address, and an
  // address that brings its own name and angle brackets.
  for (auto bad : {Address{"x\r\nBcc: e@example.test", "ann@example.test"}, Address{"", "ann@example.test\r\nBcc: e"},
                   Address{"", ""}, Address{"", "a <b@c.test>"}}) {
    Message copy = message;
    copy.to = {bad};
    EXPECT_FALSE(CheckMessage(copy)) << bad.name << bad.address;
  }
  Message header = message;
  header.headers["X-Bad\r\nBcc"] = "v";
  EXPECT_FALSE(CheckMessage(header));
}

TEST(MailHeaders, MessageIdOnlyWhenNotGivenAndTheSenderHasADomain) {
  Message message;
  message.from = {"", "support@example.test"};
  message.to = {{"", "ann@example.test"}};
  auto now = std::chrono::system_clock::now();
  auto id = [&](const Message& m) {
    // Both spellings are looked for, because a header given by the caller may keep its own case.
    for (const auto& [name, value] : MessageHeaders(m, now)) {
      if (name == "Message-ID" || name == "message-id") return value;
    }
    return std::string();
  };
  EXPECT_TRUE(id(message).ends_with("@example.test>")) << id(message);
  // "<", 15 generated characters, "@", the 12 characters of "example.test" and ">" make 30.
  EXPECT_EQ(id(message).size(), 1 + 15 + 1 + 12 + 1);
  Message given = message;
  given.headers["message-id"] = "<mine@x.test>";
  EXPECT_EQ(id(given), "<mine@x.test>");
  Message bare = message;
  // Without an "@" there is no domain to build the id from, so the header is left out.
  bare.from.address = "local";
  EXPECT_EQ(id(bare), "");
  Message bcc = message;
  // Passing this header on would show the hidden recipients to everyone who gets the mail.
  bcc.headers["Bcc"] = "hidden@example.test";
  for (const auto& header : MessageHeaders(bcc, now)) EXPECT_NE(header.first, "Bcc");
}

TEST(Sendmail, WritesTheSortedHeadersAndOneBody) {
  Message message;
  message.from = {"Support", "support@example.test"};
  message.to = {{"Ann", "ann@example.test"}, {"", "bob@example.test"}};
  message.subject = "Hi\r\nBcc: evil@example.test";
  message.html = "<p>html</p>";
  message.text = "text";
  // The expected text below has no trace of the attachment, and with both bodies set only the HTML
  // one is written.
  message.attachments["a.txt"] = "ignored";
  EXPECT_EQ(SendmailInput(message),
            "Content-Type: text/html; charset=UTF-8\r\nFrom: Support <support@example.test>\r\n"
            "Subject: HiBcc: evil@example.test\r\nTo: ann@example.test,bob@example.test\r\n\r\n<p>html</p>");
  message.html.clear();
  EXPECT_NE(SendmailInput(message).find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  EXPECT_TRUE(SendmailInput(message).ends_with("\r\n\r\ntext"));
}

TEST(Sendmail, RunsTheProgramWithTheMessageOnItsInput) {
  testing::TempDir dir;
  auto stub = dir / "sendmail";
  auto received = dir / "received";
  {
    // The inner scope closes the script, and so writes it out in full, before it is run.
    std::ofstream script(stub);
    // The stub saves its arguments in one file and its standard input in another, so both can be
    // checked after the run.
    script << "#!/bin/sh\necho \"$@\" > " << (dir / "args").string() << "\ncat > " << received.string() << "\n";
  }
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  Message message;
  message.from = {"", "support@example.test"};
  message.to = {{"", "ann@example.test"}};
  message.subject = "Hello";
  message.text = "plain body";
  // The first path does not exist, so the client has to move on to the second.
  Sendmail client({(dir / "missing").string(), stub.string()});
  ASSERT_TRUE(client.Send(message));
  std::ifstream in(received);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, SendmailInput(message));
  std::ifstream args(dir / "args");
  std::string line;
  std::getline(args, line);
  // "-i" keeps a line with a single dot from ending the message, and "-t" takes the recipients
  // from the headers.
  EXPECT_EQ(line, "-i -t");

  Sendmail none({(dir / "missing").string()});
  auto failed = none.Send(message);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to locate a sendmail executable path");
}

TEST(Sendmail, AFailingOrHangingProgramFails) {
  testing::TempDir dir;
  auto write = [&](const char* name, const char* body) {
    auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  Message message;
  message.from = {"", "support@example.test"};
  message.to = {{"", "ann@example.test"}};
  // Neither stub reads its input, so a plain blocking write of this text could not finish. The
  // client has to notice both the early exit and the time limit while it still has data to send.
  message.text = std::string(1 << 20, 'x');  // more than a pipe holds
  EXPECT_FALSE(Sendmail({write("fails", "exit 3")}).Send(message));
  // With exec, the shell is replaced by sleep, so there is one process to stop and no child left
  // behind it.
  auto hung = Sendmail({write("hangs", "exec sleep 30")}, std::chrono::milliseconds(500)).Send(message);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "sendmail did not finish in time");
}

}  // namespace
}  // namespace orvell::mail
