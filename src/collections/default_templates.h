#pragma once

#include "collections/collection.h"

namespace orvell::collections {

// The mail templates a new auth collection starts with. Placeholders such as
// {APP_NAME}, {APP_URL}, {TOKEN}, {OTP} and {ALERT_INFO} are filled when a
// mail is sent.
EmailTemplate DefaultVerificationTemplate();
EmailTemplate DefaultResetPasswordTemplate();
EmailTemplate DefaultConfirmEmailChangeTemplate();
EmailTemplate DefaultOtpTemplate();
EmailTemplate DefaultAuthAlertTemplate();

}  // namespace orvell::collections
