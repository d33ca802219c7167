/*
 * Brings up the HTTP side of the application and blocks until it is shut down. Migrations run
 * first, then the middlewares and API routes are bound, and the OnServe hook gives its handlers
 * the chance to add routes or change the address. The hook's final action builds the router,
 * installs the finished handler and starts listening, so routes must be added before it. The
 * server is created before the router is built and reaches the handler through a shared holder
 * filled in later. Route handlers refer to objects on the stack of Serve, which is why it returns
 * only when the servers have stopped or startup has failed.
 */
#include "apis/serve.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "apis/activity_logger.h"
#include "apis/file_routes.h"
#include "filesystem/thumbnail.h"
#include "apis/auth_middlewares.h"
#include "apis/batch_routes.h"
#include "apis/collection_routes.h"
#include "apis/cron_routes.h"
#include "apis/dashboard_route.h"
#include "apis/health_routes.h"
#include "apis/logs_routes.h"
#include "apis/middlewares/cors.h"
#include "apis/middlewares/default_stack.h"
#include "apis/middlewares/rate_limit.h"
#include "apis/record_auth_routes.h"
#include "apis/realtime_routes.h"
#include "apis/record_crud.h"
#include "apis/record_email_routes.h"
#include "apis/settings_routes.h"
#include "apis/sql_routes.h"
#include "apis/serve_event.h"
#include "core/app.h"
#include "hook/app_hooks.h"
#include "picker/pick.h"

namespace orvell {
namespace {

// Looks at descriptor 1 because the banner goes to standard output: piped or redirected output
// stays free of escape codes. NO_COLOR counts as soon as it is set, even to an empty value.
bool UseColor() { return isatty(1) != 0 && std::getenv("NO_COLOR") == nullptr; }

std::string Paint(const char* code, const std::string& text) {
  return UseColor() ? std::string("\x1b[") + code + "m" + text + "\x1b[0m" : text;
}

std::string HostOf(const std::string& address) {
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// "www." variants of the served domains; requests for them are redirected
// to the bare domain.
std::vector<std::string> WwwDomains(const std::vector<std::string>& domains) {
  std::vector<std::string> added;
  for (const auto& domain : domains) {
    if (domain.empty() || domain.starts_with("www.")) continue;
    std::string www = "www." + domain;
    if (std::find(domains.begin(), domains.end(), www) == domains.end() &&
        std::find(added.begin(), added.end(), www) == added.end())
      added.push_back(www);
  }
  return added;
}

std::string ShownAddress(const std::string& address) {
  if (address.empty() || address.ends_with(":http") || address.ends_with(":https")) return "127.0.0.1";
  return address;
}

void PrintBanner(const std::string& base_url, bool has_dashboard) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = Paint("1;32", std::string(stamp) + " Server started at ") + Paint("1;36", base_url);
  std::printf("%s\n", line.c_str());
  if (has_dashboard) {
    std::printf("├─ REST API:  %s\n", Paint("36", base_url + "/api/").c_str());
    std::printf("└─ Dashboard: %s\n", Paint("36", base_url + "/_/").c_str());
  } else {
    std::printf("└─ REST API:  %s\n", Paint("36", base_url + "/api/").c_str());
  }
  // Output to a pipe or file is usually held in a buffer, and the process now keeps serving, so
  // without the flush the banner could stay unseen for long.
  std::fflush(stdout);
}

}  // namespace

Result<void> Serve(App& app, ServeConfig config) {
  // No configured origins means that all are allowed.
  if (config.allowed_origins.empty()) config.allowed_origins = {"*"};
  // Runs before anything else, so that no route or hook below meets an old schema; a failed
  // migration ends the start here.
  if (auto migrated = app.RunAllMigrations(); !migrated) return migrated;
  // The image library loads at the first thumbnail; the environment it
  // reads is set before the server's threads start.
  filesystem::KeepImageModulesOut();

  // Shared by every request: the filter parse cache and compiled patterns.
  resolver::ResolverTools resolver_tools;
  using Router = router::Router<RequestEvent>;
  // Called for each request to create its event. The reference to `app` is kept in the router, so
  // the application must outlive it.
  Router router([&app](http::Request& request, http::ResponseWriter& writer) {
    auto event = std::make_unique<RequestEvent>(request, writer, app);
    event->SetFieldPicker(picker::Pick);
    return Router::Created{std::move(event), nullptr};
  });

  std::vector<std::string> domains = config.certificate_domains;
  // Without certificate domains the host of the main address stands in, the TLS address going
  // first. It may be empty, and WwwDomains then adds nothing.
  if (domains.empty()) domains.push_back(HostOf(config.https_addr.empty() ? config.http_addr : config.https_addr));
  std::vector<std::string> www = WwwDomains(domains);
  if (!www.empty()) router.Bind(router::WwwRedirect<RequestEvent>(www));
  router.Bind(ActivityLogger());
  middlewares::ApiRateLimits rate_limits(app);
  middlewares::CorsConfig cors;
  cors.allow_origins = config.allowed_origins;
  router.Bind(middlewares::Cors(std::move(cors)));
  middlewares::BindDefaultMiddlewares(router, rate_limits.limiters());
  router.Bind(LoadAuthToken());
  router.Bind(SuperuserIPsWhitelist());
  auto& api = router.Group("/api");
  BindHealthRoutes(api);
  BindCollectionRoutes(api);
  BindRecordCrudRoutes(api, resolver_tools, rate_limits.limiters());
  BindRecordAuthRoutes(api, resolver_tools, rate_limits.limiters(), config.auth_mailer);
  BindRecordEmailRoutes(api, rate_limits.limiters());
  BindCronRoutes(api);
  BindLogsRoutes(api, RequireSuperuserAuth());
  BindSettingsRoutes(api, RequireSuperuserAuth());
  BindSqlRoutes(api, RequireSuperuserAuth());
  BindBatchRoutes(api, resolver_tools, rate_limits.limiters());
  BindFileRoutes(api, resolver_tools, rate_limits.limiters());
  // The routes hold this service and `resolver_tools` by reference, so both must stay alive until
  // the last request has ended; the Wait calls at the end see to that.
  RealtimeService realtime(app, resolver_tools);
  BindRealtimeRoutes(api, realtime);
  // The dashboard's files, when delivered, sit beside the data directory.
  auto dashboard = std::filesystem::path(app.DataDir()).parent_path() / "kl_dashboard";
  // This one test decides on the dashboard route, the extensions handler, the installer's variant
  // and the banner's lines.
  bool has_dashboard = std::filesystem::exists(dashboard / "index.html");
  if (has_dashboard) BindDashboardRoute(router, dashboard, app.IsDev());

  http::ServerOptions options;
  std::string address = config.https_addr.empty() ? config.http_addr : config.https_addr;
  if (!config.https_addr.empty()) {
    // Certificates come from the data directory's certificate cache, one
    // "<domain>.crt"/"<domain>.key" pair for the first domain.
    auto cache = std::filesystem::path(app.DataDir()) / ".autocert_cache";
    std::string domain = config.certificate_domains.empty() ? HostOf(config.https_addr) : config.certificate_domains[0];
    http::TlsOptions tls{(cache / (domain + ".crt")).string(), (cache / (domain + ".key")).string()};
    // Tested before a server is created, so that the message can name the domain and the
    // directory. For the domain "a.test" both "a.test.crt" and "a.test.key" must be there.
    if (!std::filesystem::exists(tls.certificate_file) || !std::filesystem::exists(tls.key_file))
      return Fail("missing TLS certificate for " + domain + " in " + cache.string());
    options.tls = tls;
  }

  // The handler is installed by the final action of OnServe, after hooks
  // had their chance to add routes.
  auto handler = std::make_shared<http::Handler>();
  // Like `handler`, an empty function in a shared holder: the server's callbacks take the holder
  // now and find the function once the router has been built. Until then the limit callback
  // answers 0.
  auto body_limit = std::make_shared<std::function<int64_t(http::Request&)>>();
  options.body_limit = [body_limit](http::Request& head) -> int64_t {
    return *body_limit ? (*body_limit)(head) : 0;
  };
  auto server = http::Server::Create(options, [handler](http::Request& request, http::ResponseWriter& writer) {
    if (*handler) (*handler)(request, writer);
  });
  if (!server) return Fail(server.error());
  std::shared_ptr<http::Server> shared_server = std::move(*server);

  // Shared with the shutdown handler, which may still run on the thread of
  // a restart after this function has returned.
  auto redirect_holder = std::make_shared<std::shared_ptr<http::Server>>();
  std::shared_ptr<http::Server>& redirect_server = *redirect_holder;
  // Lower priorities run first, so -9999 puts the shutdown ahead of handlers with the usual
  // priority 0. Requests are cancelled before the wait, which lasts up to one second for each
  // server.
  auto shutdown_id = app.Hooks().OnTerminate().Bind(Handler<TerminateEvent>{
      [shared_server, redirect_holder, &app](TerminateEvent& event) -> Result<void> {
        shared_server->CancelRequests();
        (void)shared_server->Shutdown(std::chrono::seconds(1));
        if (*redirect_holder) (void)(*redirect_holder)->Shutdown(std::chrono::seconds(1));
        // What still runs past the deadline is stopped, so that the workers
        // return and the process can exit.
        app.InterruptQueries();
        return event.Next();
      },
      "klGracefulShutdown", -9999});
  // Takes the handler off on each way out of Serve, early errors included. Left bound, it would
  // hold on to this server through its shared pointer and act on it again at a later terminate.
  struct Unbinder {
    App& app;
    std::string id;
    ~Unbinder() { app.Hooks().OnTerminate().Unbind(id); }
  } unbinder{app, shutdown_id};

  // The scheduler runs while the server serves.
  app.Hooks().OnServe().Bind(Handler<ServeEvent>{[](ServeEvent& e) -> Result<void> {
                                                   e.app->Cron().Start();
                                                   return e.Next();
                                                 },
                                                 "__klCronStart__", 999});

  std::string base_url;
  bool listening = false;
  ServeEvent event;
  event.app = &app;
  event.router = &router;
  event.server = shared_server.get();
  // An address left empty, which takes both configured ones to be empty, becomes ":http".
  event.listen_address = address.empty() ? (config.https_addr.empty() ? ":http" : ":https") : address;
  event.installer = DefaultInstaller(has_dashboard, "orvell-backend");
  // After the handlers of user code (priority 0), which may add extensions.
  std::string extensions_id;
  if (has_dashboard) {
    extensions_id = app.Hooks().OnServe().Bind(Handler<ServeEvent>{[&app](ServeEvent& e) -> Result<void> {
                                                                     BindDashboardExtensions(*e.router, e.ui_extensions,
                                                                                             app.IsDev(), app.Logger());
                                                                     return e.Next();
                                                                   },
                                                                   "__klDashboardExtensions__", 9999});
  }
  // An empty id means that nothing was bound. It refers to `extensions_id`, so it must be declared
  // after that string in order to be destroyed before it.
  struct ExtensionsUnbinder {
    App& app;
    const std::string& id;
    ~ExtensionsUnbinder() {
      if (!id.empty()) app.Hooks().OnServe().Unbind(id);
    }
  } extensions_unbinder{app, extensions_id};
  auto served = app.Hooks().OnServe().Trigger(event, {[&](ServeEvent& e) -> Result<void> {
    // Built only now, since routes added by OnServe handlers must be included. The handler and the
    // limit are in place before Listen, so the first request already finds them.
    auto service = router.Build();
    if (!service) return Fail(service.error());
    *handler = std::move(service->handler);
    *body_limit = std::move(service->body_limit);
    if (!config.https_addr.empty()) {
      std::string host =
          config.certificate_domains.empty() ? ShownAddress(e.listen_address) : config.certificate_domains[0];
      base_url = "https://" + host;
    } else {
      base_url = "http://" + ShownAddress(e.listen_address);
    }
    auto port = shared_server->Listen(e.listen_address);
    if (!port) return Fail(port.error());
    // An address with port 0 lets the system pick one: show the real port.
    if (base_url.ends_with(":0")) base_url = base_url.substr(0, base_url.size() - 1) + std::to_string(*port);
    listening = true;
    return Result<void>();
  }});
  if (!served) return served;
  // A handler that returns success without calling Next ends the chain early: `served` holds no
  // error, but the final action never ran.
  if (!listening)
    return Fail("The OnServe listener was not initialized. Did you forget to call the ServeEvent.Next() method?");

  if (config.show_start_banner) PrintBanner(base_url, has_dashboard);
  // Must follow the listening, because `base_url` gets its final host and port there. The
  // installer is read from the event, where handlers may have replaced it.
  RunInstallerCheck(app, event.installer, base_url);

  // With both addresses set, the API is served over TLS alone and the plain address only redirects
  // to it.
  if (!config.https_addr.empty() && !config.http_addr.empty()) {
    auto redirect = http::Server::Create(http::ServerOptions{}, http::HttpsRedirectHandler());
    if (!redirect) return Fail(redirect.error());
    // `redirect_server` refers into the shared holder, so this assignment is also what lets the
    // shutdown handler find the second server.
    redirect_server = std::move(*redirect);
    if (auto port = redirect_server->Listen(config.http_addr); !port) return Fail(port.error());
  }
  shared_server->Wait();
  if (redirect_server) redirect_server->Wait();
  return {};
}

}  // namespace orvell
