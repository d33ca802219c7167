#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell {

// Reads from `fd` until end of input or until `limit` bytes have been read,
// whichever comes first. Reading one byte past a size limit tells an
// oversized input apart without reading all of it.
Result<std::string> ReadUpTo(int fd, std::size_t limit);

// Writes all of `data`, repeating partial writes.
Result<void> WriteAll(int fd, std::string_view data);

}  // namespace orvell
