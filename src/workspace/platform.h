#pragma once

#include <cstddef>

#include "base/error.h"

// The few file-system calls that differ between Linux and macOS.
namespace orvell::workspace::platform {

// Atomically swaps the directory entries `a` and `b` of one directory.
// Both must exist.
Result<void> ExchangeEntries(int dir_fd, const char* a, const char* b);

// Renames `from` to `to` within one directory, failing with "file exists"
// instead of replacing an entry that already has the name.
Result<void> RenameNoReplace(int dir_fd, const char* from, const char* to);

// Fills `buffer` from the operating system's cryptographic random source.
Result<void> FillRandom(void* buffer, std::size_t size);

}  // namespace orvell::workspace::platform
