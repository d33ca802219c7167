// The framework's C++ allocations go to mimalloc. Listing and viewing records
// allocates per record and per response on many threads at once, where
// mimalloc is markedly faster than the C library's allocator. Only the
// operators new and delete are replaced: memory from malloc (SQLite and the
// other C libraries) stays with the C library, so every block goes back to
// the allocator that made it. The operators keep the default visibility of
// their declarations, so libstdc++ and the other C++ libraries loaded with
// the framework bind to them as well.
#include <mimalloc-new-delete.h>
