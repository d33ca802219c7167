#include "kelpline/migrate_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/text_quote.h"
#include "kelpline/kelpline.h"
#include "migrations/migrations_runner.h"
#include "tools/names.h"

namespace orvell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScriptLang = "js";
// The native template language: migrations compiled into the program.
constexpr std::string_view kNativeLang = "cc";

constexpr std::string_view kScriptBlankTemplate = R"(/// <reference path="../kl_data/types.d.ts" />
migrate((app) => {
  // add up queries...
}, (app) => {
  // add down queries...
})
)";

Result<std::string> BlankTemplate(std::string_view lang) {
  if (lang == kScriptLang) return std::string(kScriptBlankTemplate);
  return Fail("failed to resolve create template: no template for migrations of language " + Quote(lang));
}

Result<void> CreateMigration(const MigrateCommandConfig& config, const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return Fail("missing migration file name");
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string file = fmt::format("{}_{}.{}", seconds, Snakecase(args[0]), config.template_lang);
  fs::path path = fs::path(config.dir) / file;
  if (!migrations::Confirm(fmt::format("Do you really want to create migration {}?", Quote(path.string())), false,
                           stdin, stdout)) {
    std::printf("The command has been cancelled\n");
    return {};
  }
  auto content = BlankTemplate(config.template_lang);
  if (!content) return std::unexpected(content.error());
  std::error_code ec;
  fs::create_directories(config.dir, ec);
  // Exclusive: an existing migration is never overwritten.
  std::FILE* out = ec ? nullptr : std::fopen(path.c_str(), "wx");
  bool written = out != nullptr && std::fwrite(content->data(), 1, content->size(), out) == content->size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) {
    std::string reason = ec ? ec.message() : std::string(std::strerror(errno));
    return Fail(fmt::format("failed to save migration file {}: {}", Quote(path.string()), reason));
  }
  fs::permissions(path, fs::perms(0644), ec);
  std::printf("Successfully created file %s\n\n", Quote(path.string()).c_str());
  return {};
}

}  // namespace

void AddMigrateCommand(Kelpline& launcher, MigrateCommandConfig config) {
  if (config.template_lang.empty()) config.template_lang = kNativeLang;
  if (config.dir.empty()) {
    std::string relative = config.template_lang == kScriptLang ? "../kl_migrations" : "../migrations";
    config.dir = (fs::path(launcher.app().DataDir()) / relative).string();
  }
  auto args = std::make_shared<std::vector<std::string>>();
  CLI::App* command = launcher.root().add_subcommand("migrate", "Executes app DB migration scripts");
  command->footer(
      "Supported arguments are:\n"
      "- up            - runs all available migrations\n"
      "- down [number] - reverts the last [number] applied migrations\n"
      "- create name   - creates new blank migration template file\n"
      "- collections   - creates new migration file with snapshot of the local collections configuration\n"
      "- history-sync  - ensures that the _migrations history table doesn't have references to deleted "
      "migration files");
  command->add_option("args", *args)->expected(0, -1);
  launcher.OnCommand(command, [&launcher, args, config]() -> Result<void> {
    if (!args->empty() && (*args)[0] == "create") {
      return CreateMigration(config, std::vector<std::string>(args->begin() + 1, args->end()));
    }
    if (!args->empty() && (*args)[0] == "collections") {
      return Fail("failed to resolve template: collection snapshots are not available yet");
    }
    migrations::MigrationsList list;
    list.Copy(launcher.app().SystemMigrations());
    list.Copy(launcher.app().AppMigrations());
    migrations::MigrationsRunner runner(launcher.app(), list);
    return runner.Run(*args);
  });
}

}  // namespace orvell
