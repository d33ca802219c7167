#include "auth/auth_mails.h"

#include "mails/record_mails.h"

namespace orvell::auth {

namespace {

// The record mails of the collection's templates, through the application's
// mail client.
class RecordMails final : public AuthMailer {
 public:
  Result<void> SendOTP(App& app, const RecordPtr& record, const RecordPtr& otp, std::string_view code) override {
    return SendRecordOTP(app, record, otp->id(), code);
  }
  Result<void> SendAuthAlert(App& app, const RecordPtr& record, std::string_view alert_info) override {
    return SendRecordAuthAlert(app, record, alert_info);
  }
};

}  // namespace

std::shared_ptr<AuthMailer> RecordMailsSender() { return std::make_shared<RecordMails>(); }

}  // namespace orvell::auth
