#pragma once

#include <optional>
#include <vector>

#include "base/error.h"

namespace orvell {

// One error whose message lists every given error's message, one per line;
// none when the list is empty.
std::optional<Error> JoinErrors(const std::vector<Error>& errors);

}  // namespace orvell
