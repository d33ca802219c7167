/*
 * Keeps migrations sorted on every insertion, naming unnamed ones after the source file that
 * registers them.
 */
#include "migrations/migrations_list.h"

#include <algorithm>
#include <filesystem>

namespace orvell::migrations {
namespace {

std::string BaseName(const std::source_location& location) {
  return std::filesystem::path(location.file_name()).filename().string();
}

}  // namespace

void MigrationsList::Append(Migration migration) {
  items_.push_back(std::move(migration));
  // Names compare as bytes, so "10_a.cc" comes before "9_b.cc". Equal names are both kept, in the
  // order added.
  std::stable_sort(items_.begin(), items_.end(), [](const Migration& a, const Migration& b) { return a.file < b.file; });
}

void MigrationsList::Add(Migration migration, std::source_location caller) {
  if (migration.file.empty()) migration.file = BaseName(caller);
  Append(std::move(migration));
}

void MigrationsList::Register(MigrationFunc up, MigrationFunc down, std::string file, std::source_location caller) {
  if (file.empty()) file = BaseName(caller);
  Append(Migration{std::move(up), std::move(down), std::move(file), nullptr});
}

void MigrationsList::Copy(const MigrationsList& other) {
  // Passing the stored name keeps Register from falling back to this file's own name.
  for (const auto& migration : other.items_) Register(migration.up, migration.down, migration.file);
}

}  // namespace orvell::migrations
