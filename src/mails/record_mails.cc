/*
 * Sends the mails about an auth record. Each public function gathers a template, placeholders, an
 * address and hook values, and passes them to one shared routine that resolves the template, fills
 * an event and triggers the hook given to it. Delivery is the last step of that hook and reads the
 * event, so handlers that run earlier can change the message or the mailer. The message as the
 * handlers left it comes back to the caller, which the OTP mail uses to record where it went.
 */
#include "mails/record_mails.h"

#include "db/persistence.h"
#include "hook/app_hooks.h"
#include "mails/mail_events.h"
#include "mails/mail_template.h"
#include "records/record_query.h"
#include "records/record_tokens.h"

namespace orvell {

std::vector<std::string> EventTags(const MailerRecordEvent& event) {
  // An event without a record gets no tags.
  if (!event.record) return {};
  return {event.record->collection()->name, event.record->collection()->id()};
}

namespace {

// What differs between the mails. `tmpl` is a reference into the record's collection, so a value
// of this type should not outlive the call it is built for.
struct RecordMail {
  const collections::EmailTemplate& tmpl;
  MailPlaceholders placeholders;
  std::string to;
  std::map<std::string, std::string> meta;
};

// Returns the message from the event rather than the one first built, so the caller sees a
// recipient that a handler changed.
Result<mail::Message> SendMail(App& app, Hook<MailerRecordEvent>& hook, const RecordPtr& record, RecordMail mail) {
  auto client = app.NewMailClient();
  ResolvedMail resolved = ResolveMailTemplate(app, *record, mail.tmpl, std::move(mail.placeholders));
  auto settings = app.Settings().Snapshot();
  MailerRecordEvent event;
  event.app = &app;
  event.mailer = client;
  event.record = record;
  event.meta = std::move(mail.meta);
  event.message.from = {settings->meta.sender_name, settings->meta.sender_address};
  event.message.to = {{"", std::move(mail.to)}};
  event.message.subject = std::move(resolved.subject);
  event.message.html = std::move(resolved.html);
  // The final step works on `e` alone. A handler may have swapped or cleared the mailer, hence the
  // null check here and not where the client is made.
  auto sent = hook.Trigger(event, {[](MailerRecordEvent& e) -> Result<void> {
    if (!e.mailer) return Fail("missing mailer");
    return e.mailer->Send(e.message);
  }});
  if (!sent) return std::unexpected(sent.error());
  return std::move(event.message);
}

}  // namespace

Result<void> SendRecordVerification(App& app, const RecordPtr& record) {
  // The token comes first: if it cannot be issued, no hook runs and nothing is sent.
  auto token = NewVerificationToken(*record);
  if (!token) return std::unexpected(token.error());
  auto sent = SendMail(app, app.Hooks().MailerRecordVerificationSendHook(), record,
                       {record->collection()->auth.verification_template,
                        {{"{TOKEN}", *token}},
                        record->Email(),
                        {{"token", *token}}});
  if (!sent) return std::unexpected(sent.error());
  return {};
}

Result<void> SendRecordPasswordReset(App& app, const RecordPtr& record) {
  // The token reaches the template as {TOKEN} and the hook's handlers as "token"; both hold the
  // same string.
  auto token = NewPasswordResetToken(*record);
  if (!token) return std::unexpected(token.error());
  auto sent = SendMail(app, app.Hooks().MailerRecordPasswordResetSendHook(), record,
                       {record->collection()->auth.reset_password_template,
                        {{"{TOKEN}", *token}},
                        record->Email(),
                        {{"token", *token}}});
  if (!sent) return std::unexpected(sent.error());
  return {};
}

Result<void> SendRecordChangeEmail(App& app, const RecordPtr& record, std::string_view new_email) {
  // The token is made for `new_email`, and the mail goes to that address too, not to the one
  // stored in the record. Handlers find the address under "newEmail".
  auto token = NewEmailChangeToken(*record, new_email);
  if (!token) return std::unexpected(token.error());
  auto sent = SendMail(app, app.Hooks().MailerRecordEmailChangeSendHook(), record,
                       {record->collection()->auth.confirm_email_change_template,
                        {{"{TOKEN}", *token}},
                        std::string(new_email),
                        {{"token", *token}, {"newEmail", std::string(new_email)}}});
  if (!sent) return std::unexpected(sent.error());
  return {};
}

// The id and code are the caller's, so no token is issued. From the delivery on the result is
// success, because the mail is already out and a failed update of the OTP must not report it as
// unsent.
Result<void> SendRecordOTP(App& app, const RecordPtr& record, std::string_view otp_id, std::string_view code) {
  auto sent = SendMail(app, app.Hooks().MailerRecordOTPSendHook(), record,
                       {record->collection()->auth.otp.email_template,
                        {{"{OTP_ID}", std::string(otp_id)}, {"{OTP}", std::string(code)}},
                        record->Email(),
                        {{"otpId", std::string(otp_id)}, {"password", std::string(code)}}});
  if (!sent) return std::unexpected(sent.error());
  // A handler may have removed every recipient, which leaves no address to store.
  if (sent->to.empty()) return {};
  auto otp = FindRecordById(app, "_otps", otp_id);
  if (!otp) {
    app.Logger().Warn(
        "Unable to find OTP to update its sentTo field (either it was already deleted or the id is nonexisting)",
        {{"error", otp.error()}, {"otpId", std::string(otp_id)}});
    return {};
  }
  // An address that is already stored is kept.
  if (!(*otp)->GetString("sentTo").empty()) return {};
  // The first recipient after the handlers ran, which may differ from the record's address.
  const std::string& to = sent->to.front().address;
  (*otp)->Set("sentTo", boost::json::string(to));
  if (auto saved = Save(app, **otp); !saved) {
    app.Logger().Error("Failed to update OTP sentTo field",
                       {{"error", saved.error()}, {"otpId", std::string(otp_id)}, {"to", to}});
  }
  return {};
}

Result<void> SendRecordAuthAlert(App& app, const RecordPtr& record, std::string_view info) {
  // The placeholder gets the escaped text because it lands in HTML, while handlers get the
  // original: "<b>" is "&lt;b&gt;" in the mail and "<b>" in the meta values.
  auto sent = SendMail(app, app.Hooks().MailerRecordAuthAlertSendHook(), record,
                       {record->collection()->auth.auth_alert.email_template,
                        {{"{ALERT_INFO}", HtmlEscape(info)}},
                        record->Email(),
                        {{"info", std::string(info)}}});
  if (!sent) return std::unexpected(sent.error());
  return {};
}

}  // namespace orvell
