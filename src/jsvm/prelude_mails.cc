/*
 * Supplies the script source of $mails, whose functions share one helper that checks for a record
 * and passes its token and index to native code with the kind of mail.
 */
#include "jsvm/prelude.h"

namespace orvell::jsvm {

// $mails: the auth record mails, sent with the application of the
// record's run.
PreludePart MailsPrelude() {
  // The app argument is ignored, as the token is read from the record. Extra arguments become
  // text, so a missing newEmail is sent as "".
  return PreludePart{"mails", {"$mails"}, R"JS("use strict";
(() => {
const { N, define } = __kl;
const send = (kind, record, ...extra) => {
  if (record === null || typeof record !== "object" || record.__index === undefined) {
    throw new Error("the mail needs an auth record");
  }
  N("mails.send", record.__token, kind, record.__index, ...extra.map((x) => String(x ?? "")));
};
define("$mails", Object.freeze({
  sendRecordPasswordReset: (app, record) => send("passwordReset", record),
  sendRecordVerification: (app, record) => send("verification", record),
  sendRecordChangeEmail: (app, record, newEmail) => send("changeEmail", record, newEmail),
  sendRecordOTP: (app, record, otpId, password) => send("otp", record, otpId, password),
  sendRecordAuthAlert: (app, record, info) => send("authAlert", record, info),
}));
})();
)JS"};
}

}  // namespace orvell::jsvm
