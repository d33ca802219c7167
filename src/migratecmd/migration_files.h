#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::migratecmd {

// "<Unix seconds>_<name>.<lang>": the name of a file made by the migrate
// command.
std::string MigrationFileName(std::string_view name, std::string_view lang,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// "created_", "updated_" or "deleted_" (`action`) and the collection name;
// a name whose lower-case form ends in "test" gets a "_" appended, so that
// the file is never taken for a test unit.
std::string AutomigrateName(std::string_view action, std::string_view collection);

// Names of automatic migrations: "<Unix seconds>_<microseconds, six
// digits>_<name>.<lang>", each later than the one before, so that two
// changes within one second get two files that sort in the order they were
// made.
class MigrationNames {
 public:
  std::string Next(std::string_view name, std::string_view lang,
                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

 private:
  std::mutex mu_;
  int64_t last_micros_ = 0;
};

// Writes `content` into the new file `path` (mode 0644, flushed to disk).
// An existing file is never replaced: it fails with EEXIST. A failed write
// leaves no file behind.
Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view content);

}  // namespace orvell::migratecmd
