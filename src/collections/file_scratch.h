#pragma once

#include <string>
#include <vector>

#include "filesystem/file.h"

namespace orvell::collections {

// What a record keeps about one file field's files between being set and
// being saved. Held beside the record's values, never in them, so that no
// request data can reach it.
struct FileScratch {
  // Uploads set on the record whose names are in the value, not stored yet.
  std::vector<filesystem::File> pending;
  // The files the current save put into the storage.
  std::vector<filesystem::File> uploaded;
  // Stored names to delete once the save has committed; names whose
  // deletion failed stay for a later clean-up.
  std::vector<std::string> to_delete;
};

}  // namespace orvell::collections
