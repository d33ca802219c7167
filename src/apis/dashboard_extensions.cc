/*
 * Publishes the files of dashboard extensions and joins their main.js scripts into one response.
 * Binding first drops incomplete entries, then gives each remaining extension a file route with
 * its own copy of the directory, and finally moves the list into shared storage for the script
 * route. The scripts are read again on each request, so edits on disk appear without a restart.
 */
#include "apis/dashboard_extensions.h"

#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "apis/activity_logger.h"
#include "apis/dashboard_route.h"
#include "apis/middlewares/gzip.h"
#include "base/text_quote.h"
#include "router/file_serving.h"

namespace orvell {
namespace {

// The extensions' main.js files joined into one script; a missing main.js
// is skipped.
Result<std::string> JoinMainScripts(const std::vector<UIExtension>& extensions) {
  std::string script;
  for (const auto& extension : extensions) {
    auto path = extension.root / "main.js";
    std::error_code ec;
    // With an error code passed, a path that cannot be checked also counts as missing instead of
    // throwing.
    if (!std::filesystem::exists(path, ec)) continue;
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail(fmt::format("[UI extension {}] main.js open error: cannot open {}", Quote(extension.name), path.string()));
    std::ostringstream content;
    content << file.rdbuf();
    // Tests the file and not the string stream: an empty main.js sets only the stream's fail bit
    // and is still joined as an empty function.
    if (file.bad()) return Fail(fmt::format("[UI extension {}] main.js copy error: read failed", Quote(extension.name)));
    // For scripts A and B the result is "await (async function(){A})();await (async
    // function(){B})();". Each keeps its declarations to itself, and B starts once A has finished.
    script += "await (async function(){";
    script += content.str();
    script += "})();";
  }
  return script;
}

}  // namespace

void BindDashboardExtensions(router::RouterGroup<RequestEvent>& root_group, std::vector<UIExtension> extensions,
                             bool is_dev, const logs::Logger& logger) {
  std::vector<UIExtension> valid;
  for (auto& extension : extensions) {
    if (extension.name.empty() || extension.root.empty()) {
      logger.Debug("Invalid UI extension configuration", {{"name", extension.name}});
      continue;
    }
    valid.push_back(std::move(extension));
  }
  auto& group = root_group.Group("/_");
  group.Bind(middlewares::Gzip());
  group.Bind(DashboardHeaders(is_dev));
  // Has to run before the list is moved from below.
  for (const auto& extension : valid) {
    group.GET("/extensions/" + extension.name + "/{path...}", [root = extension.root](RequestEvent& event) {
      return router::ServeStatic(event, root, false);
    });
  }
  auto shared = std::make_shared<std::vector<UIExtension>>(std::move(valid));
  group
      .GET("/extensions.js",
           [shared, logger](RequestEvent& event) -> router::HandlerResult {
             auto script = JoinMainScripts(*shared);
             // One unreadable main.js fails the whole script. The details go to the log and the
             // client gets a general message.
             if (!script) {
               logger.Error("UI extensions main.js", {{"error", script.error().message()}});
               return std::unexpected(
                   event.InternalServerError("An error occurred while generating the main.js extension file"));
             }
             return event.Blob(200, "text/javascript", *script);
           })
      .Bind(SkipSuccessActivityLog());
}

}  // namespace orvell
