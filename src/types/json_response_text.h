#pragma once

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace orvell {

// The JSON text that responses carry: compact, object members in their own
// order, numbers as AppendJsonNumber writes them, strings with <, > and &
// written as \u003c, \u003e and \u0026, U+2028/U+2029 escaped and invalid
// UTF-8 bytes replaced by \ufffd. Writers that build a response piece by
// piece use the same appenders, so their text equals that of the values.
void AppendJsonString(std::string& out, std::string_view text);
void AppendJsonValue(std::string& out, const boost::json::value& value);
// An object member's name and colon, after a comma unless it is the first.
void AppendJsonMemberName(std::string& out, std::string_view name, bool first);

}  // namespace orvell
