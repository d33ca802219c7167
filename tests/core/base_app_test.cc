/*
 * Starts whole applications on temporary data directories and reads their databases back to see
 * what bootstrapping and saving settings leave behind. Several tests run a second application on
 * the directory of the first, which shows what persists and what has to be recreated. The TempDir
 * is declared before the application in each test, so it is destroyed after it. The later tests
 * save settings through the same Save call as collections and then read the live settings object.
 */
#include "core/base_app.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "db/persistence.h"
#include "db/table_ops.h"
#include "support/temp_dir.h"

namespace orvell {
namespace {

namespace fs = std::filesystem;

// A failed query comes back as one "<error: ...>" element, so a comparison fails with the
// database's own message instead of dereferencing a missing result.
std::vector<std::string> Column(Builder& db, const std::string& sql) {
  auto rows = db.NewQuery(sql).Column();
  return rows ? *rows : std::vector<std::string>{"<error: " + rows.error().message() + ">"};
}

TEST(BaseAppTest, BootstrapsAFreshDataDirectory) {
  testing::TempDir dir;
  BaseApp app(BaseAppConfig{.data_dir = (dir / "kl_data").string()});
  EXPECT_FALSE(app.IsBootstrapped());
  EXPECT_FALSE(app.DB().NewQuery("SELECT 1").Execute()) << "a closed database fails cleanly";

  ASSERT_TRUE(app.Bootstrap());
  EXPECT_TRUE(app.IsBootstrapped());
  EXPECT_TRUE(fs::exists(dir / "kl_data/data.db"));
  EXPECT_TRUE(fs::exists(dir / "kl_data/auxiliary.db"));
  for (const char* table : {"_params", "_collections", "_migrations"}) EXPECT_TRUE(HasTable(app.DB(), table)) << table;
  EXPECT_TRUE(HasTable(app.AuxDB(), "_logs"));
  EXPECT_EQ(Column(app.DB(), "SELECT id FROM _params"), (std::vector<std::string>{"settings"}));
  EXPECT_FALSE(app.Settings().IsNew());
  // Resetting ends the first application's use of the directory before the second one below opens
  // it.
  ASSERT_TRUE(app.ResetBootstrapState());
  EXPECT_FALSE(app.IsBootstrapped());

  // An existing directory bootstraps again without re-applying anything.
  BaseApp again(BaseAppConfig{.data_dir = (dir / "kl_data").string()});
  ASSERT_TRUE(again.Bootstrap());
  // A first bootstrap records nine migrations, and the second must leave that number as it is.
  // Adding a system migration means raising it.
  EXPECT_EQ(Column(again.DB(), "SELECT count(*) FROM _migrations"), (std::vector<std::string>{"9"}));
}

TEST(BaseAppTest, RecreatesTheLogsTableWhenTheAuxiliaryDatabaseIsGone) {
  testing::TempDir dir;
  std::string data_dir = (dir / "kl_data").string();
  {
    BaseApp app(BaseAppConfig{.data_dir = data_dir});
    ASSERT_TRUE(app.Bootstrap());
    ASSERT_TRUE(app.ResetBootstrapState());
  }
  // The write-ahead log and shared memory files belong to the database and go with it; fs::remove
  // just returns false for one that does not exist. data.db stays, with its rows in _migrations,
  // so the logs table has to return even though its migration is already recorded.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(data_dir) / (std::string("auxiliary.db") + suffix));
  BaseApp app(BaseAppConfig{.data_dir = data_dir});
  ASSERT_TRUE(app.Bootstrap());
  EXPECT_TRUE(HasTable(app.AuxDB(), "_logs"));
}

TEST(BaseAppTest, StoredSettingsNeedTheirKey) {
  testing::TempDir dir;
  std::string data_dir = (dir / "kl_data").string();
  // The configuration carries the name of the variable, not the key itself, so the key must be in
  // the environment before Bootstrap runs.
  setenv("ORVELL_TEST_APP_KEY", "0123456789abcdef0123456789abcdef", 1);
  {
    BaseApp app(BaseAppConfig{.data_dir = data_dir, .encryption_env = "ORVELL_TEST_APP_KEY"});
    ASSERT_TRUE(app.Bootstrap());
    auto value = Column(app.DB(), "SELECT value FROM _params WHERE id = 'settings'");
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].find("smtp"), std::string::npos) << "stored encrypted";
  }
  unsetenv("ORVELL_TEST_APP_KEY");
  // Same directory and variable name, but the variable is now unset: bootstrap has to fail rather
  // than start with default settings.
  BaseApp without_key(BaseAppConfig{.data_dir = data_dir, .encryption_env = "ORVELL_TEST_APP_KEY"});
  auto failed = without_key.Bootstrap();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid settings db data or missing encryption key \"ORVELL_TEST_APP_KEY\"");
}

}  // namespace
}  // namespace orvell

namespace orvell {
namespace {

TEST(BaseAppSettingsTest, SavedSettingsBecomeLiveAndCannotBeDeleted) {
  testing::TempDir dir;
  BaseApp app(BaseAppConfig{.data_dir = (dir / "kl_data").string()});
  ASSERT_TRUE(app.Bootstrap());

  auto copy = app.Settings().Clone();
  // "record" is a copy of the values, so each change reaches the clone only through Set, and the
  // live object only through Save.
  auto record = copy->Get();
  record.meta.app_name = "Orvell";
  record.backups.cron = "not a cron";
  copy->Set(record);
  auto refused = Save(app, *copy);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("backups"), std::string::npos) << refused.error().message();

  record.backups.cron = "@daily";
  copy->Set(record);
  ASSERT_TRUE(Save(app, *copy));
  EXPECT_EQ(app.Settings().Get().meta.app_name, "Orvell") << "the saved copy was reloaded into the live object";

  auto deleted = Delete(app, app.Settings());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "the app params settings cannot be deleted");
}

}  // namespace
}  // namespace orvell

namespace orvell {
namespace {

TEST(BaseAppSettingsTest, RenamingACollectionRenamesItsRateLimitLabels) {
  testing::TempDir dir;
  BaseApp app(BaseAppConfig{.data_dir = (dir / "kl_data").string()});
  ASSERT_TRUE(app.Bootstrap());
  auto posts = collections::NewBaseCollection("posts");
  ASSERT_TRUE(Save(app, posts));

  auto record = app.Settings().Get();
  record.rate_limits.rules = {{"posts:create", "", 5, 10}, {"postscount:create", "", 5, 10}, {"/api/posts", "", 5, 10}};
  app.Settings().Set(record);
  ASSERT_TRUE(Save(app, app.Settings()));

  // The object saved above is saved again under a new name, which makes this a rename and not a
  // second collection.
  posts.name = "articles";
  ASSERT_TRUE(Save(app, posts));
  std::vector<std::string> labels;
  for (const auto& rule : app.Settings().Get().rate_limits.rules) labels.push_back(rule.label);
  // Only a label whose whole part before the colon is the old name changes. "postscount:create"
  // merely begins with "posts", and "/api/posts" is a path, so both stay.
  EXPECT_EQ(labels, (std::vector<std::string>{"articles:create", "postscount:create", "/api/posts"}));
}

}  // namespace
}  // namespace orvell
