/*
 * Builds a mail client from a snapshot of the settings and routes its sends through the
 * application's mailer hook. A handler bound to the client's own send hook wraps the message in a
 * MailerEvent and triggers the application hook; the final step there copies the message back and
 * either continues the client's chain or hands over to another mailer. That handler captures the
 * application by reference, so the application must outlive the client.
 */
#include "core/mail_client.h"

#include <cstdio>
#include <ctime>

#include "hook/app_hooks.h"
#include "mail/mailer_event.h"
#include "mail/sendmail.h"
#include "mail/smtp_client.h"

namespace orvell {
namespace {

std::string JoinAddresses(const std::vector<mail::Address>& list) {
  std::string joined;
  for (const auto& address : list) {
    if (!joined.empty()) joined += ", ";
    joined += address.String();
  }
  return joined;
}

std::string JoinNames(const std::map<std::string, std::string>& files) {
  std::string joined;
  for (const auto& entry : files) {
    if (!joined.empty()) joined += ", ";
    joined += entry.first;
  }
  return joined;
}

std::string Trimmed(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but whitespace ends here; going on would pass npos to substr as the start,
  // which throws.
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Puts a line break and eight spaces before each line, so the result can directly follow a label:
// "a\r\nb" becomes two indented lines, "a" and "b", without the carriage return.
std::string Indented(const std::string& text) {
  std::string out;
  size_t start = 0;
  // With <= rather than <, empty text still yields one indented blank line, as does the end of
  // text that closes with a line break.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += "\n        " + line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string MailSummary(const mail::Message& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string out = std::string(stamp) + " Mail sent\n";
  out += "├─ From: " + message.from.String() + "\n";
  if (!message.to.empty()) out += "├─ To: " + JoinAddresses(message.to) + "\n";
  if (!message.cc.empty()) out += "├─ Cc: " + JoinAddresses(message.cc) + "\n";
  if (!message.bcc.empty()) out += "├─ Bcc: " + JoinAddresses(message.bcc) + "\n";
  if (!message.subject.empty()) out += "├─ Subject: " + message.subject + "\n";
  if (!message.attachments.empty()) out += "├─ Attachments: " + JoinNames(message.attachments) + "\n";
  if (!message.inline_attachments.empty()) {
    out += "├─ InlineAttachments: " + JoinNames(message.inline_attachments) + "\n";
  }
  // The HTML body is shown only when the text body is empty; a message with both shows just the
  // text.
  if (!message.text.empty()) {
    out += "└─ Text:" + Indented(Trimmed(message.text)) + "\n";
  } else {
    out += "└─ HTML:" + Indented(Trimmed(message.html)) + "\n";
  }
  return out;
}

std::shared_ptr<mail::Mailer> NewAppMailClient(App& app) {
  auto settings = app.Settings().Snapshot();
  std::shared_ptr<mail::Mailer> client;
  if (settings->smtp.enabled) {
    const auto& smtp = settings->smtp;
    client = std::make_shared<mail::SmtpClient>(mail::SmtpOptions{
        .host = smtp.host,
        .port = static_cast<int>(smtp.port),
        .username = smtp.username,
        .password = smtp.password,
        .auth_method = smtp.auth_method,
        .tls = smtp.tls,
        .local_name = smtp.local_name,
        .skip_tls_verify = smtp.skip_tls_verify,
    });
  } else {
    client = std::make_shared<mail::Sendmail>();
  }
  // The handler is stored in the client, so it captures a raw pointer; a shared_ptr would make the
  // client own itself and never be freed.
  mail::Mailer* self = client.get();
  client->OnSend().Bind(Handler<mail::SendEvent>{
      [&app, self](mail::SendEvent& send) -> Result<void> {
        MailerEvent event;
        event.app = &app;
        // The event names the client without owning it: the client runs this.
        event.mailer = std::shared_ptr<mail::Mailer>(std::shared_ptr<mail::Mailer>(), self);
        event.message = send.message;
        return app.Hooks().OnMailerSend().Trigger(event, {[&send, self](MailerEvent& e) -> Result<void> {
          // Must precede send.Next(), which continues with send.message and would otherwise miss
          // the edits made by the hook handlers.
          send.message = e.message;
          if (e.app != nullptr && e.app->IsDev()) {
            std::string summary = MailSummary(e.message);
            std::printf("\x1b[90m%s\x1b[0m", summary.c_str());
            std::fflush(stdout);
          }
          // An unchanged mailer continues the chain already running; calling Send on it here would
          // trigger this handler again.
          if (e.mailer.get() == self) return send.Next();
          if (!e.mailer) return Fail("missing mailer");
          return e.mailer->Send(e.message);
        }});
      },
      "__klMailerOnSend__", 0});
  return client;
}

}  // namespace orvell
