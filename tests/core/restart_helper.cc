// A program that restarts itself through BaseApp::Restart, for the restart
// test: "restart_helper <ok|fail> <data dir> [args...]". The first run binds
// a terminate handler, marks the environment and restarts; the re-executed
// run prints its arguments and the marker. In "fail" mode an environment
// entry too long for the kernel makes the replacement fail.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base_app.h"
#include "hook/app_hooks.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<std::string> args(argv, argv + argc);
  if (const char* round = std::getenv("RESTART_HELPER_ROUND")) {
    std::string joined;
    for (std::size_t i = 1; i < args.size(); ++i) joined += (i > 1 ? " " : "") + args[i];
    std::printf("restarted: %s (round %s)\n", joined.c_str(), round);
    return 0;
  }

  orvell::BaseAppConfig config;
  config.data_dir = args[2];
  config.args = args;
  orvell::BaseApp app(std::move(config));
  if (!app.Bootstrap()) return 3;
  app.Hooks().OnTerminate().Bind(orvell::Handler<orvell::TerminateEvent>{[](orvell::TerminateEvent& event) {
                                                                           std::printf("terminate: restart=%d\n",
                                                                                       event.is_restart ? 1 : 0);
                                                                           return event.Next();
                                                                         },
                                                                         "restartHelper", 0});
  setenv("RESTART_HELPER_ROUND", "2", 1);
  if (args[1] == "fail") setenv("RESTART_HELPER_BIG", std::string(200000, 'x').c_str(), 1);
  auto restarted = app.Restart();
  std::printf("restart failed: %s; bootstrapped=%d\n", restarted ? "" : restarted.error().message().c_str(),
              app.IsBootstrapped() ? 1 : 0);
  (void)app.ResetBootstrapState();
  return 1;
}
