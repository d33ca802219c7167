#pragma once

#include <functional>
#include <string>

#include "records/record.h"

namespace orvell {

class App;

// Called at start-up while no real superuser exists, with the placeholder
// superuser and the server's base URL.
using InstallerFunc = std::function<void(App& app, const RecordPtr& placeholder, const std::string& base_url)>;

// The default installer: with the dashboard, a 30-minute token for the
// placeholder and the dashboard's first-run URL (opened in the browser where
// the desktop has one, and printed); without it, the superuser command hint.
InstallerFunc DefaultInstaller(bool has_dashboard, std::string program);

// Runs `installer` when `_superusers` holds no record but the installer
// placeholder, finding or creating the placeholder first. Failures are only
// logged.
void RunInstallerCheck(App& app, const InstallerFunc& installer, const std::string& base_url);

}  // namespace orvell
