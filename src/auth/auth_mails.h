#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "records/record.h"

namespace orvell {
class App;
}

namespace orvell::auth {

// Sends the mails of the sign-in flows: the OTP mail and the login alert.
// The server sends the record mails of the collection's templates; tests
// and embedders may put another sender in.
class AuthMailer {
 public:
  virtual ~AuthMailer() = default;
  // Mails `code` of the stored OTP `otp` to `record` and records the
  // address as the OTP's "sentTo".
  virtual Result<void> SendOTP(App& app, const RecordPtr& record, const RecordPtr& otp, std::string_view code) = 0;
  // Mails the login alert with `alert_info` (time, address, user agent).
  virtual Result<void> SendAuthAlert(App& app, const RecordPtr& record, std::string_view alert_info) = 0;
};

// The record mails (OTP and auth alert templates of the collection) sent
// through the application's mail client.
std::shared_ptr<AuthMailer> RecordMailsSender();

}  // namespace orvell::auth
