#pragma once

#include <string>
#include <vector>

namespace orvell::kelpline {

// What the entry hands to the framework, read once from its environment.
struct EntryConfig {
  std::string default_data_dir;  // ORVELL_KL_DATA; empty means the framework default
  bool disable_jsvm = false;     // ORVELL_DISABLE_JSVM is exactly "1"
  std::string hooks_dir;         // ORVELL_HOOKS_DIR
  int hooks_pool_size = 0;       // KL_HOOKS_POOL_SIZE: ready interpreters (tuning; 0 by default)
  bool automigrate = false;      // ORVELL_AUTOMIGRATE is exactly "1"
};

EntryConfig ReadEntryConfig();

// Builds the launcher with its commands and runs it on the command line.
// Returns the exit status.
int RunRootCommand(const EntryConfig& config, const std::vector<std::string>& args);

}  // namespace orvell::kelpline
