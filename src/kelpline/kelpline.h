#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/base_app.h"

namespace CLI {
class App;
}

namespace orvell {

// Options of the launcher; empty or zero values take the defaults.
struct KelplineConfig {
  bool hide_start_banner = false;
  bool default_dev = false;
  std::string default_data_dir;  // "kl_data" beside the executable
  std::string default_encryption_env;
  std::chrono::nanoseconds default_query_timeout{0};  // 30 s
  int data_max_open_conns = 0;
  int data_max_idle_conns = 0;
  int aux_max_open_conns = 0;
  int aux_max_idle_conns = 0;
};

// The launcher: parses the persistent flags before anything else, builds the
// application from them, offers the root command to which commands are
// added, bootstraps the application unless the command line only asks for
// help or names no command, and shuts down in order on SIGINT/SIGTERM.
class Kelpline {
 public:
  Kelpline(KelplineConfig config, std::vector<std::string> args);
  ~Kelpline();

  BaseApp& app() { return *app_; }
  CLI::App& root() { return *root_; }
  bool hide_start_banner() const { return config_.hide_start_banner; }

  // Adds the built-in commands, then executes the command line.
  Result<void> Start();
  // Executes the command line: bootstrap (unless skipped), the command, and
  // the terminate hook. Command errors are printed by the command tree.
  Result<void> Execute();

  // Registers a command's action; it runs after bootstrap.
  void OnCommand(CLI::App* command, std::function<Result<void>()> action);

 private:
  bool SkipBootstrap() const;
  Result<void> Terminate();

  KelplineConfig config_;
  std::vector<std::string> args_;
  std::unique_ptr<CLI::App> root_;
  std::unique_ptr<BaseApp> app_;
  std::vector<std::pair<CLI::App*, std::function<Result<void>()>>> actions_;
  std::atomic<bool> terminated_ = false;
  // Targets of the root command's flag declarations (the values themselves
  // are read before the application is built).
  std::string parsed_dir_;
  std::string parsed_encryption_env_;
  bool parsed_dev_ = false;
  int64_t parsed_query_timeout_ = 0;
};

// The default data directory: "kl_data" in the folder of the executable, or
// in the working directory when the executable runs from a temporary folder.
std::string DefaultDataDir(const std::string& argv0);

}  // namespace orvell
