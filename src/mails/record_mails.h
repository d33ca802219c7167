#pragma once

#include <string_view>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell {

// The mails of an auth record, each from its collection's template, sent
// from the settings' sender through a new mail client of the application and
// its hook (OnMailerRecord...Send), whose final step delivers. A failure to
// issue the token, inside a hook handler or of the delivery is returned.

// To the record's address, with a verification token ({TOKEN}).
Result<void> SendRecordVerification(App& app, const RecordPtr& record);
// To the record's address, with a password reset token ({TOKEN}).
Result<void> SendRecordPasswordReset(App& app, const RecordPtr& record);
// To `new_email`, with an e-mail change token for it ({TOKEN}).
Result<void> SendRecordChangeEmail(App& app, const RecordPtr& record, std::string_view new_email);
// To the record's address, with the code ({OTP}) and the OTP's id
// ({OTP_ID}); afterwards the OTP's empty "sentTo" gets the address (its
// failures are only logged).
Result<void> SendRecordOTP(App& app, const RecordPtr& record, std::string_view otp_id, std::string_view code);
// To the record's address, with the alert text ({ALERT_INFO}, escaped).
Result<void> SendRecordAuthAlert(App& app, const RecordPtr& record, std::string_view info);

}  // namespace orvell
