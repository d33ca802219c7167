#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/model.h"
#include "filesystem/system.h"
#include "hook/app_hooks.h"
#include "logs/logger.h"
#include "tools/wait_group.h"

namespace orvell {

namespace collections {
class Collection;
}

// A model, other than collections and records, that keeps files in the
// storage under its base files path.
class StorageFilesOwner {
 public:
  virtual ~StorageFilesOwner() = default;
  virtual std::string BaseFilesPath() const = 0;
  // The collection whose "file" fields decide whether the model keeps files
  // (a record proxy names its record's collection); null: it always may.
  virtual const collections::Collection* FilesCollection() const { return nullptr; }
};

// The storage prefix ("<base files path>/") under which `model` keeps its
// files, or nullopt when it keeps none: a collection with a "file" field, a
// record of such a collection, or any StorageFilesOwner whose files
// collection (if any) has one.
std::optional<std::string> StorageFilesPrefix(const Model& model);

// The number of concurrent background deletions: the integer `value` of
// KL_FILES_DELETE_MAX_WORKERS, or 2000 when unset, not an integer or not
// positive.
int FilesDeleteMaxWorkers(const char* value);

// Deletes storage prefixes in the background, at most `max_workers` at a
// time. Shutdown (also run by the destructor) refuses new deletions and
// waits for the running ones, so no task outlives its owner.
class StorageCleanup {
 public:
  using OpenStorage = std::function<Result<std::unique_ptr<filesystem::System>>()>;
  using LoggerSource = std::function<logs::Logger()>;

  StorageCleanup(int max_workers, LoggerSource logger);
  ~StorageCleanup();
  StorageCleanup(const StorageCleanup&) = delete;
  StorageCleanup& operator=(const StorageCleanup&) = delete;

  // Waits for a free worker, then deletes `prefix` on a task of its own
  // through a storage from `open`. Failures are logged, never returned.
  void DeletePrefix(std::string prefix, OpenStorage open);
  void Shutdown();

  int capacity() const { return capacity_; }

 private:
  Result<void> Acquire();
  void Release();
  void Run(const std::string& prefix, const OpenStorage& open);

  const int capacity_;
  LoggerSource logger_;
  std::mutex mu_;
  std::condition_variable changed_;
  int in_use_ = 0;
  bool closed_ = false;
};

// Binds "__klFilesManagerDelete__" (priority -99) on the model after-delete
// hook: the deleted model's files prefix goes to `cleanup`, with storage from
// `open`. The delete itself never fails because of it.
void BindStorageCleanup(AppHooks& hooks, std::shared_ptr<StorageCleanup> cleanup,
                        std::function<StorageCleanup::OpenStorage()> open_factory);

}  // namespace orvell
