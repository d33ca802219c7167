#include "kelpline/sqlite_allocator.h"

namespace orvell::kelpline {

// Without mimalloc the framework uses the C library's allocator, which is
// SQLite's default too.
void UseFrameworkAllocatorForSqlite() {}

}  // namespace orvell::kelpline
