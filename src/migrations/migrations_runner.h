#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "migrations/migrations_list.h"

namespace orvell::migrations {

// Applies and reverts the migrations of one list, keeping the record of
// applied identifiers in "_migrations" of the main database. Every run holds
// one transaction on each database, so it applies or reverts all or nothing.
class MigrationsRunner {
 public:
  MigrationsRunner(DbApp& app, const MigrationsList& list, std::string table = "_migrations");

  // The identifiers applied, in order.
  Result<std::vector<std::string>> Up();
  // Reverts up to `count` of the most recently applied migrations of the list.
  Result<std::vector<std::string>> Down(int count);
  // Deletes the records of identifiers that are not in the list.
  Result<void> RemoveMissingAppliedMigrations();
  // The `count` most recently applied identifiers that belong to the list.
  Result<std::vector<std::string>> LastAppliedMigrations(int count);

  // The console command: "up" (default), "down [count]", "history-sync".
  // Questions are read from `in`; results are printed to `out`.
  Result<void> Run(const std::vector<std::string>& args, std::FILE* in = stdin, std::FILE* out = stdout,
                   std::FILE* err = stderr);

  const std::string& table() const { return table_; }
  const MigrationsList& list() const { return list_; }

 private:
  Result<void> EnsureTable();
  Result<bool> IsApplied(DbApp& tx, const std::string& file);

  DbApp& app_;
  const MigrationsList& list_;
  std::string table_;
  bool table_created_ = false;
};

// Asks a yes/no question on the console; an empty answer or end of input
// gives `default_yes`.
bool Confirm(const std::string& question, bool default_yes, std::FILE* in, std::FILE* err);

}  // namespace orvell::migrations
