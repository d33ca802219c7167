#pragma once

#include <string>
#include <string_view>

namespace orvell {

// `text` as a compact JSON string, the way the host's tools expect it:
// "<", ">" and "&" as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped,
// and bytes that are not valid UTF-8 replaced by U+FFFD.
std::string JsonQuote(std::string_view text);
// The same, appended to `out`.
void AppendJsonQuoted(std::string& out, std::string_view text);

// `text` double-quoted with backslash escapes for quotes, backslashes and
// anything unprintable, as messages quote names ("exec: \"tool\": ...").
std::string Quote(std::string_view text);

}  // namespace orvell
