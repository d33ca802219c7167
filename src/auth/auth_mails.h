#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "records/record.h"

namespace orvell {
class App;
}

namespace orvell::auth {

// Sends the mails of the sign-in flows. The mail library provides the
// sender the server uses; without one every send fails, so no OTP is left
// behind that nobody received.
class AuthMailer {
 public:
  virtual ~AuthMailer() = default;
  // Mails `code` of the stored OTP `otp` to `record`; a sender that records
  // where it sent the code sets the OTP's "sentTo" and saves it.
  virtual Result<void> SendOTP(App& app, const RecordPtr& record, const RecordPtr& otp, std::string_view code) = 0;
  // Mails the login alert with `alert_info` (time, address, user agent).
  virtual Result<void> SendAuthAlert(App& app, const RecordPtr& record, std::string_view alert_info) = 0;
};

// The sender used when none was set up: every send fails.
std::shared_ptr<AuthMailer> NoAuthMailer();

}  // namespace orvell::auth
