/*
 * Works out which storage folder a deleted model leaves behind and removes it on a background
 * task. The after-delete hook asks for the prefix and passes it to DeletePrefix, which takes a
 * worker slot on the calling thread, starts the task and returns; the task opens its own storage,
 * deletes and logs a failure. The slot count and the closed flag share one mutex and one condition
 * variable, on which both callers short of a slot and Shutdown wait.
 */
#include "core/storage_cleanup.h"

#include <charconv>
#include <exception>

#include "collections/collection.h"
#include "collections/record_access.h"
#include "tools/fire_and_forget.h"
#include "tools/join_errors.h"

namespace orvell {
namespace {

constexpr int kDefaultFilesDeleteWorkers = 2000;

bool HasFileField(const collections::Collection& collection) {
  for (const auto& field : collection.fields) {
    if (field->Type() == "file") return true;
  }
  return false;
}

}  // namespace

// A record's folder is its collection's base path plus its key, so base "c1" and key "r9" give
// "c1/r9/". The last saved key comes before the current one, so a key changed only in memory
// doesn't redirect the deletion.
std::optional<std::string> StorageFilesPrefix(const Model& model) {
  std::string base;
  const collections::Collection* files_collection = nullptr;
  if (const auto* collection = dynamic_cast<const collections::Collection*>(&model)) {
    base = collection->BaseFilesPath();
    files_collection = collection;
  } else if (const auto* record = dynamic_cast<const collections::RecordAccess*>(&model)) {
    // A record without a key would name its whole collection's folder.
    std::string key = model.LastSavedPK().empty() ? model.PK() : model.LastSavedPK();
    if (key.empty()) return std::nullopt;
    files_collection = &record->GetCollection();
    base = files_collection->BaseFilesPath() + "/" + key;
  } else if (const auto* owner = dynamic_cast<const StorageFilesOwner*>(&model)) {
    base = owner->BaseFilesPath();
    files_collection = owner->FilesCollection();
  } else {
    return std::nullopt;
  }
  if (base.empty()) return std::nullopt;
  // A null files collection skips this test, so an owner that names none goes ahead on its path
  // alone.
  if (files_collection != nullptr && !HasFileField(*files_collection)) return std::nullopt;
  // The trailing "/" makes the deletion a folder one, so the emptied folders
  // go too and a sibling sharing the name's start ("abc" and "abcd") stays.
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A path made only of slashes is empty by now and would otherwise come back as "/", which names
  // no model's folder.
  if (base.empty()) return std::nullopt;
  return base + "/";
}

int FilesDeleteMaxWorkers(const char* value) {
  if (value == nullptr) return kDefaultFilesDeleteWorkers;
  std::string_view text(value);
  int parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be a positive int: "12x" stops before the end, "99999999999" is out of
  // range and "0" fails the last test, so all three give the default.
  if (ec != std::errc() || end != text.data() + text.size() || parsed <= 0) return kDefaultFilesDeleteWorkers;
  return parsed;
}

StorageCleanup::StorageCleanup(int max_workers, LoggerSource logger)
    : capacity_(max_workers > 0 ? max_workers : kDefaultFilesDeleteWorkers), logger_(std::move(logger)) {}

StorageCleanup::~StorageCleanup() { Shutdown(); }

Result<void> StorageCleanup::Acquire() {
  std::unique_lock lock(mu_);
  // Closing also ends the wait, so a caller queued for a slot isn't left blocked by a shutdown.
  changed_.wait(lock, [this] { return closed_ || in_use_ < capacity_; });
  if (closed_) return Fail("the storage clean-up is shutting down");
  ++in_use_;
  return {};
}

void StorageCleanup::Release() {
  // The last touch of this object by a task: Shutdown may return right after.
  std::lock_guard lock(mu_);
  --in_use_;
  // Wakes every waiter because they wait for different things: a caller needs one free slot,
  // Shutdown needs a count of zero. Waking just one could pick the wrong one.
  changed_.notify_all();
}

// A second call, such as the destructor's after an explicit one, only waits for the count to be
// zero again.
void StorageCleanup::Shutdown() {
  std::unique_lock lock(mu_);
  closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return in_use_ == 0; });
}

void StorageCleanup::DeletePrefix(std::string prefix, OpenStorage open) {
  if (auto acquired = Acquire(); !acquired) {
    logger_().Error("Failed to delete storage prefix (couldn't acquire a worker)",
                    {{"prefix", prefix}, {"error", acquired.error()}});
    return;
  }
  // The task holds a worker slot, which keeps Shutdown (and so this object)
  // waiting until it ends; the slot goes back however the task ends.
  try {
    // The opener is moved but the prefix is copied, since the catch block below still logs the
    // prefix.
    FireAndForget([this, prefix, open = std::move(open)]() mutable {
      struct SlotGuard {
        StorageCleanup* owner;
        ~SlotGuard() { owner->Release(); }
      } guard{this};
      Run(prefix, open);
      // Drops the opener and what it captured while the slot is still held. Left to the closure's
      // own destruction, it could outlive a Shutdown that has already returned.
      open = nullptr;
    });
  } catch (const std::exception& e) {
    // No task could be started (for example, no thread was left).
    Release();
    logger_().Error("Failed to delete storage prefix (couldn't acquire a worker)",
                    {{"prefix", prefix}, {"error", Error(e.what())}});
  }
}

void StorageCleanup::Run(const std::string& prefix, const OpenStorage& open) {
  std::optional<Error> failure;
  if (auto storage = open(); !storage) {
    failure = storage.error();
  } else {
    auto failures = (*storage)->DeletePrefix(prefix);
    (void)(*storage)->Close();
    // The separate failures are reduced to one message that names the prefix.
    if (!failures.empty()) failure = Error("failed to delete the files at " + prefix);
  }
  if (failure) {
    logger_().Error("Failed to delete storage prefix (non critical error; usually could happen because of S3 api limits)",
                    {{"prefix", prefix}, {"error", *failure}});
  }
}

void BindStorageCleanup(AppHooks& hooks, std::shared_ptr<StorageCleanup> cleanup,
                        std::function<StorageCleanup::OpenStorage()> open_factory) {
  hooks.ModelAfterDeleteSuccessHook().Bind(Handler<ModelEvent>{
      [cleanup = std::move(cleanup), open_factory = std::move(open_factory)](ModelEvent& event) -> Result<void> {
        if (event.model != nullptr) {
          // The factory runs here, during the hook, but the opener it returns runs later on the
          // task, so the opener must own whatever it needs by then.
          if (auto prefix = StorageFilesPrefix(*event.model)) cleanup->DeletePrefix(std::move(*prefix), open_factory());
        }
        return event.Next();
      },
      "__klFilesManagerDelete__", -99});
}

}  // namespace orvell
