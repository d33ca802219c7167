#include "kelpline/kelpline.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "auth/install.h"
#include "hook/app_hooks.h"
#include "records/install.h"

namespace orvell {
namespace {

constexpr const char* kVersion = "(untracked)";

// The innermost subcommand the command line selected ("superuser upsert"
// gives upsert), or null when it named none.
const CLI::App* DeepestParsed(const CLI::App& root) {
  const CLI::App* selected = nullptr;
  for (const CLI::App* level = &root;;) {
    const CLI::App* next = nullptr;
    for (const auto* command : level->get_subcommands()) next = command;
    if (next == nullptr) return selected;
    selected = level = next;
  }
}

bool UseColor(std::FILE* stream) { return isatty(fileno(stream)) != 0 && std::getenv("NO_COLOR") == nullptr; }

void PrintError(const std::string& message) {
  std::fprintf(stderr, UseColor(stderr) ? "\x1b[31m%s\x1b[0m\n" : "%s\n", message.c_str());
}

// The value of a persistent flag given as "--name value" or "--name=value".
std::optional<std::string> FlagValue(const std::vector<std::string>& args, const std::string& name) {
  std::optional<std::string> value;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // A later occurrence overrides an earlier one, and a trailing "--name" with nothing after it
    // is ignored. For name "dir" the prefix "--dir=" is 3 + 3 = 6 characters, so "--dir=/x" gives
    // "/x".
    if (args[i] == "--" + name && i + 1 < args.size()) value = args[i + 1];
    else if (args[i].starts_with("--" + name + "=")) value = args[i].substr(name.size() + 3);
  }
  return value;
}

bool BoolFlag(const std::vector<std::string>& args, const std::string& name, bool fallback) {
  bool value = fallback;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--" + name) value = true;
    else if (args[i] == "--" + name + "=true" || args[i] == "--" + name + "=1") value = true;
    else if (args[i] == "--" + name + "=false" || args[i] == "--" + name + "=0") value = false;
  }
  return value;
}

// The flags whose next argument is their value.
bool TakesValue(const std::string& arg) {
  return arg == "--dir" || arg == "--encryptionEnv" || arg == "--queryTimeout";
}

}  // namespace

std::string DefaultDataDir(const std::string& argv0) {
  namespace fs = std::filesystem;
  std::string temp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string cache = std::getenv("HOME") ? std::string(std::getenv("HOME")) + "/.cache" : "";
  // The emptiness checks matter because every string starts with an empty one: an unset HOME would
  // otherwise make each path look temporary. With argv0 "/opt/app/kl" the result is
  // "/opt/app/kl_data"; a bare "kl" has no parent folder, so the result is the relative "kl_data".
  bool temporary_build = (!temp.empty() && argv0.starts_with(temp)) || (!cache.empty() && argv0.starts_with(cache));
  fs::path base = temporary_build ? fs::current_path() : fs::path(argv0).parent_path();
  return (base / "kl_data").string();
}

Kelpline::Kelpline(KelplineConfig config, std::vector<std::string> args)
    : config_(std::move(config)), args_(std::move(args)) {
  std::string argv0 = args_.empty() ? "orvell-backend" : args_[0];
  if (config_.default_data_dir.empty()) config_.default_data_dir = DefaultDataDir(argv0);
  if (config_.default_query_timeout.count() <= 0) config_.default_query_timeout = std::chrono::seconds(30);

  std::string use = std::filesystem::path(argv0).filename().string();
  root_ = std::make_unique<CLI::App>(use + " CLI", use);
  root_->set_version_flag("-v,--version", std::string(kVersion));
  root_->allow_extras();
  root_->fallthrough();
  root_->require_subcommand(0, 1);

  // The persistent flags are read once, now, so that they are known before
  // any command runs; the root command declares them for its help and parse.
  BaseAppConfig app_config;
  app_config.data_dir = FlagValue(args_, "dir").value_or(config_.default_data_dir);
  app_config.encryption_env = FlagValue(args_, "encryptionEnv").value_or(config_.default_encryption_env);
  app_config.is_dev = BoolFlag(args_, "dev", config_.default_dev);
  int64_t timeout_seconds = std::chrono::duration_cast<std::chrono::seconds>(config_.default_query_timeout).count();
  if (auto text = FlagValue(args_, "queryTimeout")) {
    try {
      timeout_seconds = std::stoll(*text);
    } catch (...) {
    }
  }
  app_config.query_timeout = std::chrono::seconds(timeout_seconds);
  app_config.data_max_open_conns = config_.data_max_open_conns;
  app_config.data_max_idle_conns = config_.data_max_idle_conns;
  app_config.aux_max_open_conns = config_.aux_max_open_conns;
  app_config.aux_max_idle_conns = config_.aux_max_idle_conns;
  // A restart runs the same command line again.
  app_config.args = args_;

  // The values were taken above; the root command only declares the flags.
  root_->add_option("--dir", parsed_dir_, "the Kelpline data directory")->default_str(config_.default_data_dir);
  root_->add_option("--encryptionEnv", parsed_encryption_env_,
                    "the env variable whose value of 32 characters will be used \nas encryption key for the app "
                    "settings (default none)");
  root_->add_flag("--dev", parsed_dev_, "enable dev mode, aka. printing logs and sql statements to the console");
  root_->add_option("--queryTimeout", parsed_query_timeout_, "the default SELECT queries timeout in seconds")
      ->default_val(timeout_seconds);

  app_ = std::make_unique<BaseApp>(std::move(app_config));
  InstallRecordSystem(*app_);
  auth::InstallAuthSystem(*app_);
}

// Defined here because the header only forward-declares CLI::App, and destroying its unique_ptr
// needs the complete type.
Kelpline::~Kelpline() = default;

void Kelpline::OnCommand(CLI::App* command, std::function<Result<void>()> action) {
  actions_.emplace_back(command, std::move(action));
}

bool Kelpline::SkipBootstrap() const {
  if (app_->IsBootstrapped()) return true;
  bool named_command = false;
  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string& arg = args_[i];
    if (arg == "-h" || arg == "--help" || arg == "-v" || arg == "--version") return true;
    if (arg.starts_with("-")) {
      // Steps over the value, so that in "--dir serve" the word is taken as a folder, not as a
      // command.
      if (TakesValue(arg)) ++i;
      continue;
    }
    if (!named_command) {
      // An empty filter returns every declared subcommand, parsed or not; Execute asks this before
      // it parses. Only the first plain word is matched: "upsert" in "superuser upsert" is passed
      // over.
      for (const auto* command : root_->get_subcommands({})) {
        if (command->get_name() == arg) named_command = true;
      }
      if (!named_command) return true;
    }
  }
  return !named_command;
}

Result<void> Kelpline::Start() { return Execute(); }

Result<void> Kelpline::Terminate() {
  // Reached from the signal thread and from the end of Execute; the atomic exchange gives the
  // hooks to the first caller, and the second returns success at once.
  if (terminated_.exchange(true)) return {};
  TerminateEvent event;
  event.app = app_.get();
  return app_->Hooks().OnTerminate().Trigger(event,
                                             {[this](TerminateEvent&) { return app_->ResetBootstrapState(); }});
}

Result<void> Kelpline::Execute() {
  // SIGINT and SIGTERM are taken by one thread that starts the orderly
  // shutdown; every other thread keeps them blocked, including the ones
  // bootstrap starts (they inherit this mask).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // SIGUSR1 is the wake-up that ends the waiting thread. It has to be blocked too, since its
  // default action kills the process.
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // A failed bootstrap returns before the thread exists; leaving with a joinable std::thread would
  // call std::terminate.
  if (!SkipBootstrap()) {
    if (auto booted = app_->Bootstrap(); !booted) return booted;
  }
  std::thread waiter([this, signals] {
    int received = 0;
    sigwait(&signals, &received);
    if (received != SIGUSR1) Terminate();
  });

  std::optional<Error> failure;
  try {
    // CLI11 takes a vector of arguments last one first, without the program name: {"kl", "serve",
    // "--dev"} becomes {"--dev", "serve"}.
    std::vector<std::string> reversed(args_.rbegin(), args_.rend() - (args_.empty() ? 0 : 1));
    root_->parse(reversed);
    const CLI::App* selected = DeepestParsed(*root_);
    if (!selected) {
      bool unknown = false;
      for (const auto& extra : root_->remaining()) {
        if (extra.starts_with("-")) continue;
        std::string use = root_->get_name();
        PrintError(fmt::format("Error: unknown command \"{}\" for \"{}\"\nRun '{} --help' for usage.", extra, use, use));
        unknown = true;
        break;
      }
      if (!unknown) std::printf("%s", root_->help().c_str());
    } else {
      for (const auto& [command, action] : actions_) {
        if (command != selected) continue;
        if (auto done = action(); !done) {
          PrintError("Error: " + done.error().message());
          failure = done.error();
        }
      }
    }
  } catch (const CLI::CallForHelp&) {
    // CallForHelp and CallForVersion derive from ParseError in CLI11, so their handlers must stay
    // ahead of that one.
    const CLI::App* selected = DeepestParsed(*root_);
    std::printf("%s", (selected ? selected->help() : root_->help()).c_str());
  } catch (const CLI::CallForVersion&) {
    std::printf("%s version %s\n", root_->get_name().c_str(), kVersion);
  } catch (const CLI::ParseError& error) {
    PrintError(fmt::format("Error: {}", error.what()));
  }

  // If no signal came, this ends sigwait without a shutdown and the Terminate below runs the
  // hooks. If one did, join waits until the waiter's own Terminate has finished.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  auto terminated = Terminate();
  // A failed command fails the program (its status), after the orderly end.
  if (failure) return std::unexpected(*failure);
  return terminated;
}

}  // namespace orvell
