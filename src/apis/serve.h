#pragma once

#include <memory>
#include <string>
#include <vector>

#include "auth/auth_mails.h"
#include "base/error.h"

namespace orvell {

class App;

struct ServeConfig {
  bool show_start_banner = true;
  std::string http_addr;   // plain HTTP address
  std::string https_addr;  // TLS address; empty for none
  std::vector<std::string> certificate_domains;
  std::vector<std::string> allowed_origins;
  // Sends the OTP and login alert mails; none set: the record mails.
  std::shared_ptr<auth::AuthMailer> auth_mailer;
};

// Applies pending migrations, builds the API router, starts the server and
// serves until the application terminates (OnTerminate shuts it down
// gracefully).
Result<void> Serve(App& app, ServeConfig config);

}  // namespace orvell
