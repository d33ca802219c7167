#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "logs/value.h"

namespace orvell::logs {

// One log call as handed to a handler: when, how severe, what, and the
// attributes in the order they were given.
struct Record {
  std::chrono::system_clock::time_point time;
  int level = 0;
  std::string message;
  std::vector<Attr> attrs;
};

}  // namespace orvell::logs
