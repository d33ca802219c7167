// The API server with a mail sender that keeps the sign-in mails in memory,
// for the black-box tests of the auth routes:
// - GET /test/mails lists them as {"mails": [{"kind": "otp", "to", "otpId",
//   "code"} or {"kind": "alert", "to", "info"}]}, oldest first;
// - the OTP sender records the address as the OTP's "sentTo";
// - saving an existing record whose e-mail begins with "nosave" fails.
//
// Usage: auth_test_server DATA_DIR

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <boost/json.hpp>

#include "apis/request_event.h"
#include "apis/serve.h"
#include "apis/serve_event.h"
#include "auth/auth_mails.h"
#include "auth/install.h"
#include "core/base_app.h"
#include "db/persistence.h"
#include "hook/app_hooks.h"
#include "records/install.h"

namespace {

using orvell::RecordPtr;
using orvell::RequestEvent;
using orvell::Result;

class RecordingMailer final : public orvell::auth::AuthMailer {
 public:
  Result<void> SendOTP(orvell::App& app, const RecordPtr& record, const RecordPtr& otp,
                       std::string_view code) override {
    otp->Set("sentTo", boost::json::string(record->Email()));
    if (auto saved = orvell::Save(app, *otp); !saved) return saved;
    Add({{"kind", "otp"}, {"to", record->Email()}, {"otpId", otp->id()}, {"code", code}});
    return {};
  }
  Result<void> SendAuthAlert(orvell::App&, const RecordPtr& record, std::string_view info) override {
    Add({{"kind", "alert"}, {"to", record->Email()}, {"info", info}});
    return {};
  }
  boost::json::array Mails() {
    std::lock_guard lock(mu_);
    return mails_;
  }

 private:
  void Add(boost::json::object mail) {
    std::lock_guard lock(mu_);
    mails_.push_back(std::move(mail));
  }
  std::mutex mu_;
  boost::json::array mails_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  orvell::BaseAppConfig app_config;
  app_config.data_dir = argv[1];
  orvell::BaseApp app(app_config);
  orvell::InstallRecordSystem(app);
  orvell::auth::InstallAuthSystem(app);
  if (auto booted = app.Bootstrap(); !booted) {
    std::fprintf(stderr, "bootstrap: %s\n", booted.error().message().c_str());
    return 1;
  }
  auto mailer = std::make_shared<RecordingMailer>();
  app.Hooks().RecordUpdateHook().BindFunc([](orvell::RecordEvent& e) -> Result<void> {
    if (e.record != nullptr && e.record->collection()->IsAuth() && e.record->Email().starts_with("nosave")) {
      return orvell::Fail("saving this record is refused by the test server");
    }
    return e.Next();
  });
  app.Hooks().OnServe().Bind(orvell::Handler<orvell::ServeEvent>{
      [mailer](orvell::ServeEvent& event) -> Result<void> {
        event.router->GET("/test/mails", [mailer](RequestEvent& e) -> orvell::router::HandlerResult {
          return e.JSON(200, boost::json::object{{"mails", mailer->Mails()}});
        });
        return event.Next();
      },
      "testRoutes", 0});
  orvell::ServeConfig config;
  config.http_addr = "127.0.0.1:0";
  config.auth_mailer = mailer;
  auto served = orvell::Serve(app, config);
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}
