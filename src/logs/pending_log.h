#pragma once

#include <chrono>
#include <string>

#include <boost/json/value.hpp>

#include "types/json_collections.h"

namespace orvell::logs {

// A log entry waiting in a batch: its time, its attributes as one JSON map
// (groups nested), its message and its level.
struct Log {
  std::chrono::system_clock::time_point time;
  JsonMap<boost::json::value> data;
  std::string message;
  int level = 0;
};

}  // namespace orvell::logs
