// The clean-up of storage files after a collection or record is deleted:
// which models own files, the worker limit, the failure logs, the storage
// facades of the application, and a delete right before shutdown.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "../records/records_test_app.h"
#include "core/storage_cleanup.h"
#include "filesystem/system.h"
#include "logs/handler.h"

namespace orvell {
namespace {

namespace fs = std::filesystem;

// Keeps every log record for the test to look at.
class CaptureHandler final : public logs::Handler {
 public:
  struct Entry {
    int level;
    std::string message;
    // Holds only attributes whose value is a string or an Error, the latter as its message. Other
    // kinds are left out, so at() on such a key throws.
    std::map<std::string, std::string> attrs;
  };

  bool Enabled(const Context&, int) const override { return true; }
  // The entry is built before the lock is taken, so the mutex covers just the append. Failing
  // deletions can log from several threads at once.
  Result<void> Handle(const Context&, logs::Record record) override {
    Entry entry{record.level, record.message, {}};
    for (const auto& attr : record.attrs) {
      const auto& data = attr.value.data();
      if (const auto* text = std::get_if<std::string>(&data)) entry.attrs[attr.key] = *text;
      if (const auto* error = std::get_if<Error>(&data)) entry.attrs[attr.key] = error->message();
    }
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
    return {};
  }
  // Both derivation methods return null, so this handler fits only code that logs straight through
  // it, without added attributes or groups.
  std::shared_ptr<Handler> WithAttrs(std::vector<logs::Attr>) override { return nullptr; }
  std::shared_ptr<Handler> WithGroup(std::string) override { return nullptr; }

  // Returns a copy made under the lock, so a test can walk it while other threads may still log.
  std::vector<Entry> entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<Entry> entries_;
};

TEST(FilesDeleteMaxWorkersTest, FromTheEnvironmentValue) {
  struct Case {
    const char* value;  // null: unset
    int workers;
  };
  // Only a whole positive number is taken as it stands. Unset, empty, zero, negative and
  // non-numeric values give 2000, and so does 3.5, which is not cut down to 3.
  const Case cases[] = {
      {nullptr, 2000}, {"abc", 2000}, {"0", 2000}, {"-1", 2000}, {"3", 3}, {"", 2000}, {"3.5", 2000}, {"12", 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilesDeleteMaxWorkers(c.value), c.workers) << (c.value ? c.value : "(unset)");
  }
}

// Runs the deletions through `open`, which waits until released, and
// records how many ran at once.
class BlockingStorage {
 public:
  // The callable captures this, so the object must outlive each deletion that was given it.
  StorageCleanup::OpenStorage Open() {
    return [this]() -> Result<std::unique_ptr<filesystem::System>> {
      std::unique_lock lock(mu_);
      ++running_;
      ++started_;
      // The peak is updated under the same lock as the increment, so no short overlap can be
      // missed.
      max_running_ = std::max(max_running_, running_);
      // Openers waiting for the release and a test in WaitRunning share one condition variable, so
      // all are woken; waking one could pick a waiter whose condition is still false.
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      --running_;
      // Once released, each opening fails, which sends the deletion down its error path and gives
      // one log entry per prefix without touching any file.
      return Fail("storage unavailable");
    };
  }
  // Waits for exactly this number, so it belongs before Release: afterwards the count moves on and
  // may never be seen at that value.
  void WaitRunning(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return running_ == count; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    // The flag stays set, so deletions that start after the release pass straight through. The
    // fourth to sixth deletions of the worker test depend on this.
    released_ = true;
    changed_.notify_all();
  }
  int max_running() {
    std::lock_guard lock(mu_);
    return max_running_;
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int running_ = 0;
  int max_running_ = 0;
  int started_ = 0;
  bool released_ = false;
};

TEST(StorageCleanupTest, AtMostTheEnvironmentsWorkerCountRunAtOnce) {
  ::setenv("KL_FILES_DELETE_MAX_WORKERS", "3", 1);
  auto capture = std::make_shared<CaptureHandler>();
  // The variable is read here, while the arguments are evaluated, so unsetting it right afterwards
  // keeps it from other tests without changing this capacity.
  StorageCleanup cleanup(FilesDeleteMaxWorkers(std::getenv("KL_FILES_DELETE_MAX_WORKERS")),
                         [capture] { return logs::Logger(capture); });
  ::unsetenv("KL_FILES_DELETE_MAX_WORKERS");
  ASSERT_EQ(cleanup.capacity(), 3);

  BlockingStorage storage;
  std::atomic<int> dispatched{0};
  // DeletePrefix blocks its caller while all workers are busy. On the test's own thread the fourth
  // call would wait forever, because Release comes later on that same thread.
  std::thread dispatcher([&] {
    for (int i = 0; i < 6; ++i) {
      cleanup.DeletePrefix("c/r" + std::to_string(i) + "/", storage.Open());
      ++dispatched;
    }
  });
  storage.WaitRunning(3);
  // The fourth deletion waits for a worker, so its dispatch has not returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The pause also lets the third increment land, since a deletion can be running before the
  // DeletePrefix call that started it has returned.
  EXPECT_EQ(dispatched.load(), 3);
  storage.Release();
  dispatcher.join();
  // Needed before the scope ends: storage is declared after cleanup and so destroyed first, while
  // its callables still point to it. It also makes sure that all six failures are logged before
  // they are counted.
  cleanup.Shutdown();
  EXPECT_EQ(storage.started(), 6);
  EXPECT_EQ(storage.max_running(), 3);

  auto entries = capture->entries();
  ASSERT_EQ(entries.size(), 6u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.level, 8);
    EXPECT_EQ(entry.message,
              "Failed to delete storage prefix (non critical error; usually could happen because of S3 api limits)");
    EXPECT_EQ(entry.attrs.at("error"), "storage unavailable");
    // Only the common start is compared, because deletions that run at once may log in any order.
    EXPECT_TRUE(entry.attrs.at("prefix").starts_with("c/r"));
  }
}

TEST(StorageCleanupTest, LogsFailedDeletionsAndRefusesAfterShutdown) {
  ::orvell::testing::TempDir dir;
  auto capture = std::make_shared<CaptureHandler>();
  StorageCleanup cleanup(2, [capture] { return logs::Logger(capture); });
  std::string storage_dir = (dir / "storage").string();
  // "./" cannot be listed, so the deletion reports a failure.
  cleanup.DeletePrefix("./", [storage_dir] { return filesystem::System::NewLocal(storage_dir); });
  // Waiting for the first deletion here fixes the order of the two entries. The later call is
  // refused, and its entry must exist when DeletePrefix returns, as the entries are read right
  // after.
  cleanup.Shutdown();
  cleanup.DeletePrefix("c/late/", [storage_dir] { return filesystem::System::NewLocal(storage_dir); });

  auto entries = capture->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message,
            "Failed to delete storage prefix (non critical error; usually could happen because of S3 api limits)");
  EXPECT_EQ(entries[0].attrs.at("prefix"), "./");
  EXPECT_EQ(entries[0].attrs.at("error"), "failed to delete the files at ./");
  EXPECT_EQ(entries[1].message, "Failed to delete storage prefix (couldn't acquire a worker)");
  EXPECT_EQ(entries[1].attrs.at("prefix"), "c/late/");
  EXPECT_EQ(entries[1].attrs.at("error"), "the storage clean-up is shutting down");
}

// Adds direct uploads and a controlled shutdown to the records application, so that tests can look
// at the files on disk once the deletions are over.
class StorageCleanupAppTest : public records_test::RecordsAppTest {
 protected:
  // Asks the application for its data directory, so call it before ShutDown and keep the result.
  fs::path StorageDir() { return fs::path(app().DataDir()) / "storage"; }

  // Uploads by key alone, with no record involved, so a test can place files where no record or
  // field refers to them. A failed assertion leaves only this helper; the calling test goes on.
  void PutFile(const std::string& key, std::string_view content = "bytes") {
    auto storage = app().NewFilesystem();
    ASSERT_TRUE(storage) << storage.error().message();
    ASSERT_TRUE((*storage)->Upload(content, key)) << key;
  }

  // Destroys the application, which waits for its running deletions.
  void ShutDown() {
    (void)app_->ResetBootstrapState();
    // No application is left after this, so tests copy the ids and paths they need first.
    app_.reset();
  }
};

TEST_F(StorageCleanupAppTest, DeletingARecordWithFilesRemovesItsFolder) {
  auto posts = Define("base", "posts", R"([{"name":"title","type":"text"},{"name":"docs","type":"file","maxSelect":3}])");
  auto notes = Define("base", "notes", R"([{"name":"title","type":"text"}])");
  ASSERT_TRUE(posts && notes);
  auto post = Create(posts, R"({"id":"post1aaaaaaaaaa","title":"a"})");
  auto other = Create(posts, R"({"id":"post2aaaaaaaaaa","title":"b"})");
  auto note = Create(notes, R"({"id":"note1aaaaaaaaaa","title":"c"})");
  PutFile(posts->id() + "/post1aaaaaaaaaa/report.pdf");
  // A file one folder deeper shows that everything under the record's prefix goes, not just the
  // files directly in it.
  PutFile(posts->id() + "/post1aaaaaaaaaa/thumbs_photo.png/100x100_photo.png");
  PutFile(posts->id() + "/post2aaaaaaaaaa/keep.txt");
  // A collection without file fields owns no files, whatever lies there.
  PutFile(notes->id() + "/note1aaaaaaaaaa/stray.txt");

  ASSERT_TRUE(Delete(app(), *post));
  ASSERT_TRUE(Delete(app(), *note));
  fs::path storage = StorageDir();
  std::string posts_id = posts->id();
  std::string notes_id = notes->id();
  // Deleted right before shutdown: the application waits for the deletion.
  ShutDown();

  EXPECT_FALSE(fs::exists(storage / posts_id / "post1aaaaaaaaaa"));
  EXPECT_TRUE(fs::exists(storage / posts_id / "post2aaaaaaaaaa" / "keep.txt"));
  EXPECT_TRUE(fs::exists(storage / notes_id / "note1aaaaaaaaaa" / "stray.txt"));
}

TEST_F(StorageCleanupAppTest, DeletingACollectionWithAFileFieldRemovesItsPrefix) {
  auto albums = Define("base", "albums", R"([{"name":"cover","type":"file"}])");
  auto tags = Define("base", "tags", R"([{"name":"label","type":"text"}])");
  ASSERT_TRUE(albums && tags);
  // No records are created for these keys, so the files can only disappear because the
  // collection's whole prefix is deleted, not because its records are deleted one by one.
  PutFile(albums->id() + "/r1aaaaaaaaaaaaa/a.png");
  PutFile(albums->id() + "/r2aaaaaaaaaaaaa/thumbs_b.png/10x10_b.png");
  PutFile(tags->id() + "/t1aaaaaaaaaaaaa/stray.txt");
  std::string albums_id = albums->id();
  std::string tags_id = tags->id();

  auto album_collection = Load("albums");
  auto tag_collection = Load("tags");
  ASSERT_TRUE(Delete(app(), album_collection));
  ASSERT_TRUE(Delete(app(), tag_collection));
  fs::path storage = StorageDir();
  ShutDown();

  EXPECT_FALSE(fs::exists(storage / albums_id));
  EXPECT_TRUE(fs::exists(storage / tags_id / "t1aaaaaaaaaaaaa" / "stray.txt"));
}

// Each facade follows its own s3 block: turning on one makes only that facade fail. The settings
// are looked at on every call, so a change shows in the next facade opened.
TEST_F(StorageCleanupAppTest, StorageFacadesOfTheApplication) {
  auto storage = app().NewFilesystem();
  ASSERT_TRUE(storage) << storage.error().message();
  EXPECT_TRUE(fs::is_directory(StorageDir()));
  auto backups = app().NewBackupsFilesystem();
  ASSERT_TRUE(backups) << backups.error().message();
  EXPECT_TRUE(fs::is_directory(fs::path(app().DataDir()) / "backups"));

  // This is a copy, so each change to it needs Set to reach the application.
  auto values = app().Settings().Get();
  values.s3.enabled = true;
  app().Settings().Set(values);
  auto s3 = app().NewFilesystem();
  ASSERT_FALSE(s3);
  EXPECT_EQ(s3.error().message(), "s3 storage is not available yet");
  EXPECT_TRUE(app().NewBackupsFilesystem()) << "backups keep their own block";

  values.s3.enabled = false;
  values.backups.s3.enabled = true;
  app().Settings().Set(values);
  EXPECT_TRUE(app().NewFilesystem());
  auto backups_s3 = app().NewBackupsFilesystem();
  ASSERT_FALSE(backups_s3);
  EXPECT_EQ(backups_s3.error().message(), "s3 storage is not available yet");
}

TEST_F(StorageCleanupAppTest, DeleteStillSucceedsWhenTheStorageCannotOpen) {
  auto posts = Define("base", "posts", R"([{"name":"docs","type":"file"}])");
  ASSERT_TRUE(posts);
  auto post = Create(posts, R"({"id":"post1aaaaaaaaaa"})");
  PutFile(posts->id() + "/post1aaaaaaaaaa/a.txt");
  // Switched only after the upload, which still needs the local storage. From here on opening the
  // storage fails, so the clean-up cannot reach a.txt.
  auto values = app().Settings().Get();
  values.s3.enabled = true;
  app().Settings().Set(values);

  EXPECT_TRUE(Delete(app(), *post));
  EXPECT_FALSE(Exists("posts", "post1aaaaaaaaaa"));
  fs::path kept = StorageDir() / posts->id() / "post1aaaaaaaaaa" / "a.txt";
  // The file is checked only after the clean-up has ended; a deletion still running could
  // otherwise remove it after the check.
  ShutDown();
  EXPECT_TRUE(fs::exists(kept));
}

TEST(StorageFilesPrefixTest, WhichModelsOwnFiles) {
  collections::Collection with_files = collections::NewCollection("base", "docs", "col_files");
  ASSERT_TRUE(with_files.fields.AddMarshaledJson(R"([{"name":"f","type":"file"}])"));
  collections::Collection without_files = collections::NewCollection("base", "plain", "col_plain");

  // The closing slash keeps the prefix from also matching a sibling whose id merely starts the
  // same, such as col_files2.
  EXPECT_EQ(StorageFilesPrefix(with_files).value_or("<none>"), "col_files/");
  EXPECT_EQ(StorageFilesPrefix(without_files).value_or("<none>"), "<none>");

  auto shared_with = std::make_shared<const collections::Collection>(with_files);
  Record record(shared_with);
  record.set_id("rec1");
  EXPECT_EQ(StorageFilesPrefix(record).value_or("<none>"), "col_files/rec1/");
  // Fixes rec1 as the stored key. The next set_id changes only the current id, while the files
  // still lie under rec1.
  record.MarkAsNotNew();
  record.set_id("renamed");
  EXPECT_EQ(StorageFilesPrefix(record).value_or("<none>"), "col_files/rec1/") << "the key as last stored";
  Record no_id(shared_with);
  EXPECT_EQ(StorageFilesPrefix(no_id).value_or("<none>"), "<none>") << "never the whole collection's folder";
  Record plain(std::make_shared<const collections::Collection>(without_files));
  plain.set_id("rec2");
  EXPECT_EQ(StorageFilesPrefix(plain).value_or("<none>"), "<none>");

  // A model that is neither a collection nor a record: implementing StorageFilesOwner is enough to
  // own files, and BaseFilesPath supplies the prefix.
  struct Owner final : BaseModel, StorageFilesOwner {
    std::string_view TableName() const override { return "things"; }
    Result<ColumnMap> DbExport(DbApp&) const override { return ColumnMap{}; }
    Result<void> ScanRow(const RowView&) override { return {}; }
    std::string BaseFilesPath() const override { return path; }
    std::string path;
  } owner;
  // Slashes at the end are trimmed and one is put back, so things/x// becomes things/x/. When
  // nothing is left, as with an empty path or //, there is no prefix at all; a bare one would
  // cover more than this model's files.
  owner.path = "things/x//";
  EXPECT_EQ(StorageFilesPrefix(owner).value_or("<none>"), "things/x/") << "any other owner keeps files";
  owner.path = "";
  EXPECT_EQ(StorageFilesPrefix(owner).value_or("<none>"), "<none>");
  owner.path = "//";
  EXPECT_EQ(StorageFilesPrefix(owner).value_or("<none>"), "<none>");
}

}  // namespace
}  // namespace orvell
