#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filesystem/stream.h"

namespace orvell::filesystem {

// The unit of upload: a source that opens a fresh stream at each use, the
// storage name, the name the client sent and the size in bytes.
struct File {
  std::shared_ptr<const FileReader> reader;
  std::string name;
  std::string original_name;
  int64_t size = 0;
};

}  // namespace orvell::filesystem
