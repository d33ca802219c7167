#include "kelpline/migrate_command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <functional>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/text_quote.h"
#include "core/app.h"
#include "kelpline/kelpline.h"
#include "migratecmd/automigrate.h"
#include "migratecmd/migration_files.h"
#include "migratecmd/templates.h"
#include "migrations/migrations_runner.h"
#include "tools/names.h"

namespace orvell {
namespace {

namespace fs = std::filesystem;

using migratecmd::kNativeLang;
using migratecmd::kScriptLang;

// What a new migration file holds, given its file name.
using ContentFunc = std::function<Result<std::string>(const std::string& file)>;

// Writes a new migration file named after `args[0]` holding what `content`
// gives, or the blank template when there is no `content`.
Result<void> CreateMigration(const MigrateCommandConfig& config, const std::vector<std::string>& args,
                             const ContentFunc& content = {}) {
  if (args.empty() || args[0].empty()) return Fail("missing migration file name");
  std::string file = migratecmd::MigrationFileName(Snakecase(args[0]), config.template_lang);
  fs::path path = fs::path(config.dir) / file;
  if (!migrations::Confirm(fmt::format("Do you really want to create migration {}?", Quote(path.string())), false,
                           stdin, stderr)) {
    std::printf("The command has been cancelled\n");
    return {};
  }
  std::string text;
  if (content) {
    auto made = content(file);
    if (!made) return std::unexpected(made.error());
    text = std::move(*made);
  } else {
    auto blank = migratecmd::BlankTemplate(config.template_lang, file);
    if (!blank) return Fail(blank.error().Wrap("failed to resolve create template"));
    text = std::move(*blank);
  }
  std::error_code ec;
  fs::create_directories(config.dir, ec);
  // Exclusive: an existing migration is never overwritten.
  Result<void> written = ec ? Result<void>(FailErrno(ec.value())) : migratecmd::WriteNewFile(path, text);
  if (!written) {
    return Fail(fmt::format("failed to save migration file {}: {}", Quote(path.string()), written.error().message()));
  }
  std::printf("Successfully created file %s\n\n", Quote(path.string()).c_str());
  return {};
}

// A migration file that imports every collection as it is now.
Result<void> CreateSnapshot(App& app, const MigrateCommandConfig& config) {
  auto all = app.FindAllCollections();
  if (!all) return Fail(all.error().Wrap("failed to fetch migrations list"));
  std::vector<CollectionPtr> sorted = *all;
  std::stable_sort(sorted.begin(), sorted.end(), [](const CollectionPtr& a, const CollectionPtr& b) {
    return a->created.String() < b->created.String();
  });
  boost::json::array snapshot;
  for (const auto& collection : sorted) snapshot.push_back(migratecmd::TemplateData(*collection));
  return CreateMigration(config, {"collections_snapshot"}, [&](const std::string& file) -> Result<std::string> {
    auto content = migratecmd::SnapshotTemplate(config.template_lang, snapshot, file);
    if (!content) return Fail(content.error().Wrap("failed to resolve template"));
    return content;
  });
}

}  // namespace

void AddMigrateCommand(Kelpline& launcher, MigrateCommandConfig config) {
  if (config.template_lang.empty()) config.template_lang = kNativeLang;
  if (config.dir.empty()) {
    std::string relative = config.template_lang == kScriptLang ? "../kl_migrations" : "../migrations";
    config.dir = (fs::path(launcher.app().DataDir()) / relative).lexically_normal().string();
  }
  if (config.automigrate) migratecmd::BindAutomigrate(launcher.app(), {config.dir, config.template_lang});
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
    if (!args->empty() && (*args)[0] == "collections") return CreateSnapshot(launcher.app(), config);
    migrations::MigrationsList list;
    list.Copy(launcher.app().SystemMigrations());
    list.Copy(launcher.app().AppMigrations());
    migrations::MigrationsRunner runner(launcher.app(), list);
    return runner.Run(*args);
  });
}

}  // namespace orvell
