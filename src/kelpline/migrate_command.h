#pragma once

#include <string>

namespace orvell {

class Kelpline;

// Options of the migrate command; empty values take the defaults.
struct MigrateCommandConfig {
  // Where new migration files go. Default: the data directory joined with
  // "../kl_migrations" for script templates, else "../migrations".
  std::string dir;
  // "js" for script migration templates; empty: the native language.
  std::string template_lang;
  // Write a migration file for every collection change made through the
  // collections API (recorded as applied).
  bool automigrate = false;
};

// Adds "migrate": "up" (the default), "down [number]" and "history-sync"
// run the system and application migrations; "create name" writes a blank
// migration file and "collections" one that imports every collection.
void AddMigrateCommand(Kelpline& launcher, MigrateCommandConfig config = {});

}  // namespace orvell
