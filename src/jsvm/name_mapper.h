#pragma once

#include <string>
#include <string_view>

namespace orvell::jsvm {

// The name scripts see for a native field or method: "OAuth2" gives
// "oauth2"; otherwise, with k the length of the leading run of upper-case
// letters, digits and underscores, the whole name in lower case when k is
// its length ("ID" gives "id"), the first k-1 characters in lower case when
// k >= 2 ("URLPath" gives "urlPath"), the first character in lower case when
// k is 1 ("OnRecordCreate" gives "onRecordCreate"), and the name unchanged
// when k is 0.
std::string MapName(std::string_view name);

}  // namespace orvell::jsvm
