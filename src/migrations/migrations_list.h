#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell {
class DbApp;
}

namespace orvell::migrations {

class MigrationsRunner;

// A migration receives the application bound to the run's transactions on
// both databases.
using MigrationFunc = std::function<Result<void>(DbApp& app)>;
// Asked for a migration already recorded as applied: true applies it again.
using ReapplyCondition = std::function<Result<bool>(DbApp& app, MigrationsRunner& runner, std::string_view file)>;

struct Migration {
  MigrationFunc up;
  MigrationFunc down;
  std::string file;  // unique identifier; its byte order is the order of application
  ReapplyCondition reapply_condition;
};

// Migrations kept sorted by identifier.
class MigrationsList {
 public:
  // Adds `migration`; an empty identifier becomes the base name of the
  // calling source file.
  void Add(Migration migration, std::source_location caller = std::source_location::current());
  void Register(MigrationFunc up, MigrationFunc down, std::string file = "",
                std::source_location caller = std::source_location::current());
  // Registers every migration of `other` (without reapply conditions).
  void Copy(const MigrationsList& other);

  const std::vector<Migration>& Items() const { return items_; }
  const Migration& Item(std::size_t index) const { return items_.at(index); }

 private:
  void Append(Migration migration);

  std::vector<Migration> items_;
};

}  // namespace orvell::migrations
