// The framework's allocations go to mimalloc. Listing and viewing records
// allocates per record and per response on many threads at once, where
// mimalloc is markedly faster than the C library's allocator.
//
// The C++ operators new and delete are replaced here. They keep the default
// visibility of their declarations, so libstdc++ and the other C++ libraries
// loaded with the framework bind to them as well. SQLite is handed mimalloc
// through its own allocator interface: every statement step allocates its
// cursors and values, and each stored request log is such a step. Memory
// from plain malloc (the other C libraries) stays with the C library, so
// every block goes back to the allocator that made it.
#include <mimalloc-new-delete.h>
#include <mimalloc.h>
#include <sqlite3.h>

#include "kelpline/sqlite_allocator.h"

namespace orvell::kelpline {
namespace {

void* Malloc(int size) { return mi_malloc(static_cast<size_t>(size)); }
void Free(void* block) { mi_free(block); }
void* Realloc(void* block, int size) { return mi_realloc(block, static_cast<size_t>(size)); }
int Size(void* block) { return static_cast<int>(mi_usable_size(block)); }
int Roundup(int size) { return static_cast<int>(mi_good_size(static_cast<size_t>(size))); }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}

}  // namespace

void UseFrameworkAllocatorForSqlite() {
  static const sqlite3_mem_methods kMethods{Malloc, Free, Realloc, Size, Roundup, Init, Shutdown, nullptr};
  // Fails harmlessly (SQLITE_MISUSE) once SQLite is initialised.
  sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods);
}

}  // namespace orvell::kelpline
