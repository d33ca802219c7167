// The API server with one extra record hook for the black-box tests of the
// auth routes: saving an existing auth record whose e-mail begins with
// "nosave" fails, which no request can bring about on the real server.
//
// Usage: auth_test_server DATA_DIR

#include <cstdio>

#include "apis/serve.h"
#include "auth/install.h"
#include "core/base_app.h"
#include "hook/app_hooks.h"
#include "records/install.h"
#include "records/record.h"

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
  app.Hooks().RecordUpdateHook().BindFunc([](orvell::RecordEvent& e) -> orvell::Result<void> {
    if (e.record != nullptr && e.record->collection()->IsAuth() && e.record->Email().starts_with("nosave")) {
      return orvell::Fail("saving this record is refused by the test server");
    }
    return e.Next();
  });
  orvell::ServeConfig config;
  config.http_addr = "127.0.0.1:0";
  auto served = orvell::Serve(app, config);
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}
