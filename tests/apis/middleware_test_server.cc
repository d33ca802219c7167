// The API server with a few test-only routes, for the black-box tests of the
// middlewares that no real route uses yet: a route that throws, compressed
// routes and a route with its own body limit; and one dashboard extension.
//
// Usage: middleware_test_server DATA_DIR

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "apis/middlewares/basic.h"
#include "apis/middlewares/gzip.h"
#include "apis/serve.h"
#include "apis/serve_event.h"
#include "core/base_app.h"
#include "hook/app_hooks.h"

namespace {

using orvell::RequestEvent;
using orvell::router::HandlerResult;

void AddTestRoutes(orvell::router::Router<RequestEvent>& router) {
  auto& test = router.Group("/test");
  test.GET("/crash", [](RequestEvent&) -> HandlerResult { throw std::runtime_error("deliberate failure"); });
  test.GET("/crash-unknown", [](RequestEvent&) -> HandlerResult { throw 42; });

  // "a" repeated {size} times with status 202, compressed from 100 bytes on.
  auto gzip = orvell::middlewares::GzipWithConfig({.level = 0, .min_length = 100});
  test.GET("/gzip/{size}",
           [](RequestEvent& event) -> HandlerResult {
             std::string size(event.PathValue("size"));
             return event.String(202, std::string(std::stoul(size), 'a'));
           })
      .Bind(*gzip);
  test.GET("/gzip-empty", [](RequestEvent& event) -> HandlerResult { return event.NoContent(204); }).Bind(*gzip);
  test.GET("/gzip-error", [](RequestEvent& event) -> HandlerResult {
        return std::unexpected(event.BadRequestError("Nope."));
      }).Bind(*gzip);

  // A route that accepts at most 10 body bytes, and one without a limit.
  test.POST("/small-body", [](RequestEvent& event) -> HandlerResult { return event.NoContent(204); })
      .Bind(orvell::middlewares::BodyLimit(10));
  test.POST("/any-body", [](RequestEvent& event) -> HandlerResult { return event.NoContent(204); })
      .Bind(orvell::middlewares::BodyLimit(0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_DIR\n", argv[0]);
    return 2;
  }
  orvell::BaseAppConfig app_config;
  app_config.data_dir = argv[1];
  orvell::BaseApp app(app_config);
  if (auto booted = app.Bootstrap(); !booted) {
    std::fprintf(stderr, "bootstrap: %s\n", booted.error().message().c_str());
    return 1;
  }
  app.Hooks().OnServe().Bind(orvell::Handler<orvell::ServeEvent>{[argv](orvell::ServeEvent& event) -> orvell::Result<void> {
                                                                   AddTestRoutes(*event.router);
                                                                   // A dashboard extension beside the data
                                                                   // directory, served when the dashboard is.
                                                                   event.ui_extensions.push_back(
                                                                       {"demo", std::filesystem::path(argv[1]).parent_path() / "ext_demo"});
                                                                   event.ui_extensions.push_back({"", {}});
                                                                   return event.Next();
                                                                 },
                                                                 "testRoutes", 0});
  orvell::ServeConfig config;
  config.http_addr = "127.0.0.1:0";
  auto served = orvell::Serve(app, config);
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message().c_str());
    return 1;
  }
  return 0;
}
