#pragma once

#include "migrations/migrations_list.h"

namespace orvell {

// Registers the framework's own migrations: the system tables of both
// databases and, once collection storage runs, the system collections.
void RegisterSystemMigrations(migrations::MigrationsList& list);

}  // namespace orvell
