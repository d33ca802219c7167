#include "kelpline/root_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kelpline/kelpline_main.h"

namespace orvell::kelpline {
namespace {

constexpr const char* kVersion = "(untracked)";

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Prints an error of the command tree on standard error, in red on a terminal.
void PrintCommandError(const std::string& message) {
  bool color = isatty(2) && std::getenv("NO_COLOR") == nullptr;
  std::fprintf(stderr, color ? "\x1b[31m%s\x1b[0m\n" : "%s\n", message.c_str());
}

}  // namespace

EntryConfig ReadEntryConfig() {
  EntryConfig config;
  config.default_data_dir = EnvOrEmpty("ORVELL_KL_DATA");
  config.disable_jsvm = EnvOrEmpty("ORVELL_DISABLE_JSVM") == "1";
  config.hooks_dir = EnvOrEmpty("ORVELL_HOOKS_DIR");
  return config;
}

int RunRootCommand(const EntryConfig& config, const std::vector<std::string>& args) {
  std::string use = args.empty() ? "orvell-backend" : std::filesystem::path(args[0]).filename().string();
  CLI::App root(use + " CLI", use);
  root.set_version_flag("-v,--version", std::string(kVersion));
  root.allow_extras();

  std::string data_dir = config.default_data_dir;
  std::string encryption_env;
  bool dev = false;
  int query_timeout = 30;
  root.add_option("--dir", data_dir, "the Kelpline data directory");
  root.add_option("--encryptionEnv", encryption_env,
                  "the env variable whose value of 32 characters will be used \nas encryption key for the app "
                  "settings (default none)");
  root.add_flag("--dev", dev, "enable dev mode, aka. printing logs and sql statements to the console");
  root.add_option("--queryTimeout", query_timeout, "the default SELECT queries timeout in seconds");

  try {
    // CLI11 takes the arguments after the program name in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", root.help().c_str());
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s version %s\n", use.c_str(), kVersion);
    return 0;
  } catch (const CLI::ParseError& error) {
    PrintCommandError(fmt::format("Error: {}", error.what()));
    return 0;
  }

  // The first word that is not a flag names the command; the framework has no
  // commands of its own yet, so any word is unknown and no word prints the help.
  for (const auto& extra : root.remaining()) {
    if (!extra.starts_with("-")) {
      PrintCommandError(fmt::format("Error: unknown command \"{}\" for \"{}\"\nRun '{} --help' for usage.", extra,
                                    use, use));
      return 0;
    }
  }
  std::printf("%s", root.help().c_str());
  return 0;
}

}  // namespace orvell::kelpline

extern "C" int orvell_kelpline_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return orvell::kelpline::RunRootCommand(orvell::kelpline::ReadEntryConfig(), args);
}
