#include "auth/auth_mails.h"

namespace orvell::auth {

namespace {

class NoMailer final : public AuthMailer {
 public:
  Result<void> SendOTP(App&, const RecordPtr&, const RecordPtr&, std::string_view) override {
    return Fail("no mail sender is set up");
  }
  Result<void> SendAuthAlert(App&, const RecordPtr&, std::string_view) override {
    return Fail("no mail sender is set up");
  }
};

}  // namespace

std::shared_ptr<AuthMailer> NoAuthMailer() { return std::make_shared<NoMailer>(); }

}  // namespace orvell::auth
