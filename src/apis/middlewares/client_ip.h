#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apis/request_event.h"

namespace orvell::middlewares {

// The client's IP: from the trusted proxy headers of the settings when one
// of them carries an address, else the connection's remote address.
std::string RealIP(const RequestEvent& event);

// Whether `ip` equals one of `entries` or lies in one of its CIDR ranges
// ("10.0.0.0/8", "2001:db8::/32"). Entries that are neither are ignored.
bool IPInList(std::string_view ip, const std::vector<std::string>& entries);

}  // namespace orvell::middlewares
