#include "db/shared_map_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "db/connection.h"

namespace orvell {

namespace {

// One read-only mapping of a database file, made at the first mapped read
// with the connection's map limit as its length and never moved or resized
// while any connection has the file open, so the pointers handed out stay
// valid. Reads past the mapping fall back to ordinary reads.
struct Mapping {
  int fd = -1;
  void* address = MAP_FAILED;
  int64_t length = 0;
  // The file size last seen: no page at or past it is ever touched through
  // the mapping (that would fault). Growth is seen on demand; a truncation
  // through this layer lowers it first.
  std::atomic<int64_t> known_size{0};

  ~Mapping() {
    if (address != MAP_FAILED) munmap(address, static_cast<size_t>(length));
    if (fd >= 0) close(fd);
  }

  bool Covers(int64_t end) {
    if (end <= known_size.load(std::memory_order_acquire)) return true;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    known_size.store(st.st_size, std::memory_order_release);
    return end <= st.st_size;
  }
};

// The layer's file: the default layer's file follows it in the same block.
struct MapFile {
  sqlite3_file base;  // first: SQLite sees a MapFile as an sqlite3_file
  SharedMapVfs::State* state;
  std::string path;  // of a main database file; empty for other files
  int64_t map_limit;
  std::shared_ptr<Mapping> mapping;

  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + RealOffset()); }
  static constexpr size_t RealOffset() { return (sizeof(MapFile) + 15) & ~size_t{15}; }
};

MapFile* AsMap(sqlite3_file* file) { return reinterpret_cast<MapFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return AsMap(file)->real(); }

}  // namespace

struct SharedMapVfs::State {
  std::string name;
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  sqlite3_io_methods methods{};
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Mapping>> mappings;

  // The mapping of `path` shared by every file open on it, made when none
  // is live; null when the file cannot be mapped.
  std::shared_ptr<Mapping> MappingOf(const std::string& path, int64_t length) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return nullptr;
    }
    std::lock_guard lock(mu);
    auto& slot = mappings[{st.st_dev, st.st_ino}];
    if (auto live = slot.lock()) {
      close(fd);
      return live;
    }
    auto made = std::make_shared<Mapping>();
    made->fd = fd;
    made->length = length;
    made->known_size.store(st.st_size);
    made->address = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    if (made->address == MAP_FAILED) return nullptr;
    slot = made;
    return made;
  }
};

namespace {

SharedMapVfs::State* StateOf(sqlite3_vfs* vfs) { return static_cast<SharedMapVfs::State*>(vfs->pAppData); }

int Close(sqlite3_file* file) {
  MapFile* self = AsMap(file);
  int rc = Real(file)->pMethods->xClose(Real(file));
  self->~MapFile();
  return rc;
}
int Read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xRead(Real(f), out, amount, offset);
}
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  // Lowered before the file shrinks, so that no read through the mapping
  // reaches past the new end.
  if (auto& mapping = AsMap(f)->mapping) {
    int64_t known = mapping->known_size.load();
    while (known > size && !mapping->known_size.compare_exchange_weak(known, size)) {
    }
  }
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) {
  // The map limit is this layer's: the default layer's file never maps.
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    auto* limit = static_cast<sqlite3_int64*>(arg);
    int64_t previous = AsMap(f)->map_limit;
    if (*limit >= 0 && !AsMap(f)->mapping) AsMap(f)->map_limit = *limit;
    *limit = previous;
    return SQLITE_OK;
  }
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  *out = nullptr;
  MapFile* self = AsMap(f);
  if (self->path.empty() || self->map_limit <= 0) return SQLITE_OK;
  if (!self->mapping) {
    self->mapping = self->state->MappingOf(self->path, self->map_limit);
    if (!self->mapping) {
      self->map_limit = 0;  // unmappable: ordinary reads from now on
      return SQLITE_OK;
    }
  }
  const int64_t end = offset + amount;
  if (end > self->mapping->length || !self->mapping->Covers(end)) return SQLITE_OK;
  *out = static_cast<char*>(self->mapping->address) + offset;
  return SQLITE_OK;
}
// The mapping lives until the last file on it closes: nothing to release.
int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  SharedMapVfs::State* state = StateOf(vfs);
  auto* self = new (file) MapFile{};
  self->state = state;
  self->map_limit = 0;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr) self->path = name;
  sqlite3_file* real = self->real();
  std::memset(real, 0, static_cast<size_t>(state->base->szOsFile));
  int rc = state->base->xOpen(state->base, name, real, flags, out_flags);
  if (real->pMethods == nullptr) {
    // SQLite calls no method, not even close, on a file without methods.
    self->~MapFile();
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &state->methods;
  return rc;
}

int Delete(sqlite3_vfs* v, const char* name, int sync) { return StateOf(v)->base->xDelete(StateOf(v)->base, name, sync); }
int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return StateOf(v)->base->xAccess(StateOf(v)->base, name, flags, out);
}
int FullPathname(sqlite3_vfs* v, const char* name, int size, char* out) {
  return StateOf(v)->base->xFullPathname(StateOf(v)->base, name, size, out);
}
void* DlOpen(sqlite3_vfs* v, const char* name) { return StateOf(v)->base->xDlOpen(StateOf(v)->base, name); }
void DlError(sqlite3_vfs* v, int size, char* out) { StateOf(v)->base->xDlError(StateOf(v)->base, size, out); }
void (*DlSym(sqlite3_vfs* v, void* handle, const char* symbol))(void) {
  return StateOf(v)->base->xDlSym(StateOf(v)->base, handle, symbol);
}
void DlClose(sqlite3_vfs* v, void* handle) { StateOf(v)->base->xDlClose(StateOf(v)->base, handle); }
int Randomness(sqlite3_vfs* v, int size, char* out) { return StateOf(v)->base->xRandomness(StateOf(v)->base, size, out); }
int Sleep(sqlite3_vfs* v, int micros) { return StateOf(v)->base->xSleep(StateOf(v)->base, micros); }
int CurrentTime(sqlite3_vfs* v, double* out) { return StateOf(v)->base->xCurrentTime(StateOf(v)->base, out); }
int GetLastError(sqlite3_vfs* v, int size, char* out) {
  return StateOf(v)->base->xGetLastError(StateOf(v)->base, size, out);
}
int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
  return StateOf(v)->base->xCurrentTimeInt64(StateOf(v)->base, out);
}

}  // namespace

Result<std::shared_ptr<SharedMapVfs>> SharedMapVfs::Create() {
  // Registering initialises SQLite: its process-wide settings go first.
  ConfigureSqliteOnce();
  if (sqlite3_initialize() != SQLITE_OK) return Fail("failed to initialise sqlite");
  auto state = std::make_unique<State>();
  state->base = sqlite3_vfs_find(nullptr);
  if (state->base == nullptr || state->base->iVersion < 2) return Fail("no default sqlite file layer to wrap");
  // Unique per object: several applications in one process each have their own.
  state->name = "orvell-shared-map-" + std::to_string(reinterpret_cast<uintptr_t>(state.get()));

  sqlite3_io_methods& m = state->methods;
  m.iVersion = 3;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  m.xShmMap = ShmMap;
  m.xShmLock = ShmLock;
  m.xShmBarrier = ShmBarrier;
  m.xShmUnmap = ShmUnmap;
  m.xFetch = Fetch;
  m.xUnfetch = Unfetch;

  sqlite3_vfs& v = state->vfs;
  v.iVersion = 2;
  v.szOsFile = static_cast<int>(MapFile::RealOffset()) + state->base->szOsFile;
  v.mxPathname = state->base->mxPathname;
  v.zName = state->name.c_str();
  v.pAppData = state.get();
  v.xOpen = Open;
  v.xDelete = Delete;
  v.xAccess = Access;
  v.xFullPathname = FullPathname;
  v.xDlOpen = DlOpen;
  v.xDlError = DlError;
  v.xDlSym = DlSym;
  v.xDlClose = DlClose;
  v.xRandomness = Randomness;
  v.xSleep = Sleep;
  v.xCurrentTime = CurrentTime;
  v.xGetLastError = GetLastError;
  v.xCurrentTimeInt64 = CurrentTimeInt64;
  if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return Fail("failed to register the shared-map sqlite file layer");
  return std::shared_ptr<SharedMapVfs>(new SharedMapVfs(std::move(state)));
}

SharedMapVfs::SharedMapVfs(std::unique_ptr<State> state) : state_(std::move(state)) {}

SharedMapVfs::~SharedMapVfs() { sqlite3_vfs_unregister(&state_->vfs); }

const std::string& SharedMapVfs::name() const { return state_->name; }

}  // namespace orvell
