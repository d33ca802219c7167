#pragma once

#include <string_view>

namespace orvell::http {

// The standard reason phrase of an HTTP status code ("Not Found"), or an
// empty view for an unknown code.
std::string_view StatusText(int status);

}  // namespace orvell::http
