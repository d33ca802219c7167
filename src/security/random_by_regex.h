#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::security {

// A random text (cryptographic randomness) that matches `pattern`, an RE2
// expression made of literals, escapes, character classes (negated ones draw
// from printable ASCII), ".", groups, alternations and the quantifiers "?",
// "*", "+", "{n}", "{n,}" and "{n,m}". Unbounded quantifiers draw at most six
// extra repetitions; anchors generate nothing. Fails for an invalid pattern,
// for constructs it cannot generate from (word boundaries), and whenever the
// drawn text would not match the pattern as a whole.
Result<std::string> RandomStringByRegex(std::string_view pattern);

}  // namespace orvell::security
