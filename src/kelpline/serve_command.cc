/*
 * Declares the serve command and, when it is run, turns its flags into a ServeConfig and starts
 * the server on the launcher's application.
 */
#include "kelpline/serve_command.h"

#include <memory>

#include <CLI/CLI.hpp>

#include "apis/serve.h"
#include "kelpline/kelpline.h"

namespace orvell {

void AddServeCommand(Kelpline& launcher) {
  struct Flags {
    std::vector<std::string> domains;
    std::vector<std::string> origins{"*"};
    std::string http;
    std::string https;
  };
  // CLI11 writes the parsed values into these fields by reference after this function has
  // returned; the action's copy of the pointer keeps them alive until then.
  auto flags = std::make_shared<Flags>();
  CLI::App* serve =
      launcher.root().add_subcommand("serve", "Starts the web server (default to 127.0.0.1:8090 if no domain is specified)");
  serve->add_option("domains", flags->domains, "domain(s)");
  // A comma also splits one value, so "--origins a,b" gives two origins in place of the initial
  // "*".
  serve->add_option("--origins", flags->origins, "CORS allowed domain origins list")->delimiter(',');
  serve->add_option("--http", flags->http,
                    "TCP address to listen for the HTTP server\n(if domain args are specified - default to 0.0.0.0:80, "
                    "otherwise - default to 127.0.0.1:8090)");
  serve->add_option("--https", flags->https,
                    "TCP address to listen for the HTTPS server\n(if domain args are specified - default to "
                    "0.0.0.0:443, otherwise - default to empty string, aka. no TLS)\nThe incoming HTTP traffic also "
                    "will be auto redirected to the HTTPS version");
  launcher.OnCommand(serve, [&launcher, flags]() -> Result<void> {
    ServeConfig config;
    config.show_start_banner = !launcher.hide_start_banner();
    config.http_addr = flags->http;
    config.https_addr = flags->https;
    if (!flags->domains.empty()) {
      if (config.http_addr.empty()) config.http_addr = "0.0.0.0:80";
      if (config.https_addr.empty()) config.https_addr = "0.0.0.0:443";
    } else if (config.http_addr.empty()) {
      config.http_addr = "127.0.0.1:8090";
    }
    config.certificate_domains = flags->domains;
    config.allowed_origins = flags->origins;
    return Serve(launcher.app(), std::move(config));
  });
}

}  // namespace orvell
