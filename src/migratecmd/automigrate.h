#pragma once

#include <string>

namespace orvell {
class App;
}

namespace orvell::migratecmd {

struct AutomigrateConfig {
  std::string dir;   // where the files go
  std::string lang;  // their template language
};

// Writes a migration file for every collection created, updated or deleted
// through the collections API (the import route included) and records it as
// applied. The file and its "_migrations" row are made inside the
// transaction that saves the change: a failure to write either rolls the
// change back and fails the request, and a rolled back change removes its
// file.
void BindAutomigrate(App& app, AutomigrateConfig config);

}  // namespace orvell::migratecmd
