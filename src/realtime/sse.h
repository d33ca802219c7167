#pragma once

#include <string>
#include <string_view>

#include "realtime/message.h"

namespace orvell::realtime {

// The server-sent event of `message`: "id:" `id`, "event:" name and one
// "data:" line per line of the data, then a blank line. Line breaks inside
// the name or the id never reach the stream (they would add fields), so
// callers refuse such texts earlier; here they are dropped.
std::string FormatSse(std::string_view id, const Message& message);

// Whether `text` holds a carriage return or a line feed.
bool HasLineBreak(std::string_view text);

}  // namespace orvell::realtime
