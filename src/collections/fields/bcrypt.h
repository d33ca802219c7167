#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// bcrypt password hashes through the system's crypt library.
namespace orvell::collections::bcrypt {

// A "$2b$" hash of `password` at `cost` (4 to 31) with a fresh random salt.
// Fails for passwords longer than 72 bytes or holding a zero byte, which
// bcrypt would silently cut short.
Result<std::string> Hash(std::string_view password, int cost);
// Whether `password` hashes to `hash`; false for a malformed hash.
bool Matches(std::string_view hash, std::string_view password);

}  // namespace orvell::collections::bcrypt
