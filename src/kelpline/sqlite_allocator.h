#pragma once

namespace orvell::kelpline {

// Gives SQLite the allocator the framework's own allocations use. Takes
// effect only before SQLite's first connection opens; later it changes
// nothing, and SQLite keeps the C library's allocator.
void UseFrameworkAllocatorForSqlite();

}  // namespace orvell::kelpline
