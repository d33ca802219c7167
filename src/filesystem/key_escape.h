#pragma once

#include <string>
#include <string_view>

namespace orvell::filesystem {

// The hex form that keeps a key's characters a local path cannot hold: each
// control character, each "/" directly after "..", each "/" directly after
// another "/" and a final "/" become "__0x<hex>__" ("/" -> "__0x2f__").
std::string EscapeKey(std::string_view key);
// Turns every "__0x<hex>__" sequence back into its character.
std::string UnescapeKey(std::string_view escaped);

}  // namespace orvell::filesystem
