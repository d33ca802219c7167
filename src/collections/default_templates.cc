/*
 * Builds the subject and HTML body of the default mails from fixed text. The verification,
 * password reset and email change mails lead to a confirmation page through a shared button
 * helper, while the other two carry their information in the text; each body ends with the same
 * sign-off. Placeholders in braces are ordinary text here and pass through unchanged.
 */
#include "collections/default_templates.h"

namespace orvell::collections {
namespace {

constexpr const char* kSignOff = "<p>\n  Thanks,<br/>\n  {APP_NAME} team\n</p>";

// `path` is placed between the fixed auth route and the token, so "confirm-verification" makes the
// link end in confirm-verification/{TOKEN}. Both arguments go into the HTML as they are and must
// already be valid there.
std::string Button(const char* path, const char* label) {
  return std::string("<p>\n  <a class=\"btn\" href=\"{APP_URL}/_/#/auth/") + path +
         "/{TOKEN}\" target=\"_blank\" rel=\"noopener\">" + label + "</a>\n</p>\n";
}

}  // namespace

EmailTemplate DefaultVerificationTemplate() {
  return {"Verify your {APP_NAME} email",
          "<p>Hello,</p>\n<p>Thank you for joining us at {APP_NAME}.</p>\n"
          "<p>Click on the button below to verify your email address.</p>\n" +
              Button("confirm-verification", "Verify") +
              "<p><i>If you didn't ask to verify your email address, you can ignore this email.</i></p>\n" +
              kSignOff};
}

EmailTemplate DefaultResetPasswordTemplate() {
  return {"Reset your {APP_NAME} password",
          "<p>Hello,</p>\n<p>Click on the button below to reset your password.</p>\n" +
              Button("confirm-password-reset", "Reset password") +
              "<p><i>If you didn't ask to reset your password, you can ignore this email.</i></p>\n" + kSignOff};
}

EmailTemplate DefaultConfirmEmailChangeTemplate() {
  return {"Confirm your {APP_NAME} new email address",
          "<p>Hello,</p>\n<p>Click on the button below to confirm your new email address.</p>\n" +
              Button("confirm-email-change", "Confirm new email") +
              "<p><i>If you didn't ask to change your email address, you can ignore this email.</i></p>\n" + kSignOff};
}

EmailTemplate DefaultOtpTemplate() {
  // Without a button there is no std::string in the sum, so the first literal is wrapped in one;
  // two C strings cannot be added.
  return {"OTP for {APP_NAME}",
          std::string("<p>Hello,</p>\n<p>Your one-time password is: <strong>{OTP}</strong></p>\n"
                      "<p><i>If you didn't ask for the one-time password, you can ignore this email.</i></p>\n") +
              kSignOff};
}

EmailTemplate DefaultAuthAlertTemplate() {
  return {"Login from a new location",
          std::string("<p>Hello,</p>\n"
                      "<p>We noticed a login to your {APP_NAME} account from a new location:</p>\n"
                      "<p><em>{ALERT_INFO}</em></p>\n"
                      "<p><strong>If this wasn't you, you should immediately change your {APP_NAME} account password "
                      "to revoke access from all other locations.</strong></p>\n"
                      "<p>If this was you, you may disregard this email.</p>\n") +
              kSignOff};
}

}  // namespace orvell::collections
