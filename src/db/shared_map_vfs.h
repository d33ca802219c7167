#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace orvell {

// A file layer for SQLite over the platform's default one that changes one
// thing: memory-mapped reads of a database file go through one read-only
// mapping per file, shared by all the connections of the process that use
// this layer, instead of a mapping per connection. The pages are the same
// either way (the kernel's page cache), but every mapping is counted again
// in the process's resident size, so a pool of readers showed the database
// once per reader. Everything else goes to the default layer unchanged.
//
// Registered with SQLite under a name of its own while the object lives;
// connections that use it keep it alive (hold the shared pointer).
class SharedMapVfs {
 public:
  static Result<std::shared_ptr<SharedMapVfs>> Create();
  ~SharedMapVfs();
  SharedMapVfs(const SharedMapVfs&) = delete;
  SharedMapVfs& operator=(const SharedMapVfs&) = delete;

  // The name to open connections with (sqlite3_open_v2's zVfs).
  const std::string& name() const;

  struct State;

 private:
  explicit SharedMapVfs(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvell
