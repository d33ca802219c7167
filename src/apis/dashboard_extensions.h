#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "apis/request_event.h"
#include "logs/logger.h"
#include "router/router.h"

namespace orvell {

// A dashboard extension: its name and the directory of its files, whose
// "main.js" (when present) the dashboard loads.
struct UIExtension {
  std::string name;
  std::filesystem::path root;
};

// GET /_/extensions/<name>/{path...} for each extension's files and
// GET /_/extensions.js with every extension's main.js, each wrapped in an
// async function, in order. Entries without a name or a directory are
// skipped (and logged at debug level).
void BindDashboardExtensions(router::RouterGroup<RequestEvent>& root_group, std::vector<UIExtension> extensions,
                             bool is_dev, const logs::Logger& logger);

}  // namespace orvell
