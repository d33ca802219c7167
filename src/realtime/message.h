#pragma once

#include <string>

namespace orvell::realtime {

// One event of a realtime stream: its name (the subscription it answers, or
// "KL_CONNECT") and its data (JSON text).
struct Message {
  std::string name;
  std::string data;
};

}  // namespace orvell::realtime
