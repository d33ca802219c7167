// The later system migrations and the users collection's avatar field.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collections/default_templates.h"
#include "collections/fields/file_field.h"
#include "core/auth_alert_templates_migration.h"
#include "core/base_app.h"
#include "core/normalize_indexes_migration.h"
#include "core_test_app.h"
#include "db/persistence.h"

namespace orvell {
namespace {

using collections::Collection;
using core_test::BootstrappedAppTest;

// Fixture for migrations that rewrite stored collections. Tests save collections in the state a
// migration should find, call it directly on the application, and compare the stored definitions
// with what SQLite itself holds.
class SystemMigrationsTest : public BootstrappedAppTest {
 protected:
  // The assertion ends only this helper, not the calling test, but it still marks the test as
  // failed and prints the save error.
  void SaveOrFail(Collection& collection) {
    auto saved = Save(app(), collection);
    ASSERT_TRUE(saved) << saved.error().message();
  }

  // The index statements SQLite holds for `table`, by name.
  std::vector<std::string> DbIndexes(const std::string& table) {
    // SQLite creates indexes of its own for primary key and unique constraints and stores no
    // statement for them; the NOT NULL condition leaves those out.
    return Column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" + table +
                  "' AND sql IS NOT NULL ORDER BY name");
  }

  std::string AlertBody(std::string_view name) { return Load(name).auth.auth_alert.email_template.body; }

  // Everything the two migrations may touch, for before/after comparisons.
  std::vector<std::string> Dump() {
    // Joining with NULL gives NULL in SQL, so a single missing rule would blank out the whole row.
    // Replacing it with '-' also keeps a missing rule distinct from an empty one.
    auto rows = Column("SELECT id || name || fields || indexes || options || coalesce(listRule, '-') "
                       "FROM _collections ORDER BY rowid");
    for (auto& row : Column("SELECT type || name || tbl_name || coalesce(sql, '') FROM sqlite_master ORDER BY name"))
      rows.push_back(row);
    return rows;
  }
};

TEST_F(SystemMigrationsTest, UsersHaveASingleImageAvatar) {
  Collection users = Load("users");
  // The cast gives null both for a missing field and for a field of another type, so the assertion
  // below covers the two cases.
  const auto* avatar = dynamic_cast<const collections::FileField*>(users.fields.GetByName("avatar"));
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->max_select, 1);
  EXPECT_FALSE(avatar->IsMultiple());
  EXPECT_EQ(avatar->mime_types, (std::vector<std::string>{"image/jpeg", "image/png", "image/svg+xml", "image/gif",
                                                          "image/webp"}));
  EXPECT_FALSE(avatar->system());
  EXPECT_FALSE(avatar->required);
  EXPECT_FALSE(avatar->is_protected);
  EXPECT_EQ(avatar->id(), "file376926767");
  EXPECT_EQ(users.auth.oauth2.mapped_fields.avatar_url, "avatar");
  EXPECT_EQ(Column("SELECT type FROM pragma_table_info('users') WHERE name = 'avatar'"),
            (std::vector<std::string>{"TEXT"}));
}

TEST_F(SystemMigrationsTest, RegisteredInOrderAfterTheOthers) {
  std::vector<std::string> files;
  for (const auto& migration : app().SystemMigrations().Items()) files.push_back(migration.file);
  // Guards the "size() - 3" below, which is unsigned and would wrap around to a huge index on a
  // shorter list.
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(files[files.size() - 3], "1763020353_update_default_auth_alert_templates");
  EXPECT_EQ(files[files.size() - 2], "1778828400_normalize_indexes");
  EXPECT_EQ(files.back(), "1798800000_otp_attempts");
  // The alert template migration must also have a down step; its effect is tested below.
  EXPECT_TRUE(app().SystemMigrations().Items()[files.size() - 3].down);
}

TEST_F(SystemMigrationsTest, AuthAlertBodyIsReplacedOnlyWhenItIsThePreviousDefault) {
  // The migration recognizes the old text by exact comparison, so even a small edit to this
  // constant would stop it from matching stored templates. The length catches such an edit.
  EXPECT_EQ(PreviousDefaultAuthAlertBody().size(), 333u);
  const std::string current = collections::DefaultAuthAlertTemplate().body;
  // If both texts were equal, the checks below would pass without the migration doing anything.
  ASSERT_NE(current, PreviousDefaultAuthAlertBody());
  EXPECT_EQ(AlertBody("users"), current);

  Collection old_members = collections::NewAuthCollection("members");
  old_members.auth.auth_alert.email_template.body = std::string(PreviousDefaultAuthAlertBody());
  SaveOrFail(old_members);
  Collection custom = collections::NewAuthCollection("staff");
  // One trailing space is enough to make the body a custom one, which must survive both directions
  // unchanged.
  custom.auth.auth_alert.email_template.body = std::string(PreviousDefaultAuthAlertBody()) + " ";
  SaveOrFail(custom);

  ASSERT_TRUE(UpdateDefaultAuthAlertTemplates(app()));
  EXPECT_EQ(AlertBody("members"), current);
  EXPECT_EQ(AlertBody("staff"), std::string(PreviousDefaultAuthAlertBody()) + " ");
  EXPECT_EQ(AlertBody("users"), current);

  // Down turns every current default back into the previous one.
  ASSERT_TRUE(RevertDefaultAuthAlertTemplates(app()));
  EXPECT_EQ(AlertBody("members"), PreviousDefaultAuthAlertBody());
  // "users" had the current default from the start, yet down changes it too: it goes by the text
  // alone and does not know which collections the up step touched.
  EXPECT_EQ(AlertBody("users"), PreviousDefaultAuthAlertBody());
  EXPECT_EQ(AlertBody("staff"), std::string(PreviousDefaultAuthAlertBody()) + " ");
}

TEST_F(SystemMigrationsTest, NormalizeIndexesAdoptsIndexesCreatedInTheDatabase) {
  Collection posts = collections::NewBaseCollection("posts");
  ASSERT_TRUE(posts.fields.AddMarshaledJson(R"([{"type":"text","name":"title"},{"type":"number","name":"views"}])"));
  posts.AddIndex("idx_posts_title", false, "`title`");
  SaveOrFail(posts);
  // Plain SQL adds the index to the database but not to the collection's definition. The
  // descending order and the WHERE condition must both be carried over when it is adopted.
  Exec("CREATE INDEX idx_direct ON posts (views DESC) WHERE views > 0");
  // The same index as a definition under another name is not adopted twice.
  Exec("CREATE INDEX IDX_copy ON posts (`title`)");

  Collection members = collections::NewAuthCollection("members");
  ASSERT_TRUE(members.fields.AddMarshaledJson(R"({"type":"text","name":"nick"})"));
  SaveOrFail(members);
  // An auth collection already defines unique indexes on its email and token key. This one and the
  // next repeat them under other names, and the capital letters in EMAIL must not make it look
  // different.
  Exec("CREATE UNIQUE INDEX idx_members_email ON members (EMAIL)");
  Exec("CREATE UNIQUE INDEX idx_members_token ON members (tokenKey)");
  Exec("CREATE UNIQUE INDEX idx_members_nick ON members (nick)");
  // Same column as the built-in email index but not unique, so it counts as a different index and
  // is adopted.
  Exec("CREATE INDEX idx_members_email_plain ON members (email)");
  // Taken before normalizing, this holds just the definitions the collection got when it was
  // saved. The expected list is built on it, so their names need not be spelled out here.
  const std::vector<std::string> member_definitions = Load("members").indexes;

  ASSERT_TRUE(NormalizeIndexes(app()));

  EXPECT_EQ(Load("posts").indexes,
            (std::vector<std::string>{"CREATE INDEX `idx_posts_title` ON `posts` (`title`)",
                                      "CREATE INDEX `idx_direct` ON `posts` (`views` DESC) WHERE views > 0"}));
  // "IDX_copy" is gone from the database as well, not merely left out of the definitions.
  EXPECT_EQ(DbIndexes("posts"), (std::vector<std::string>{"idx_direct", "idx_posts_title"}));

  std::vector<std::string> expected = member_definitions;
  // Adopted indexes are appended in the order they were created, not by name: "idx_members_nick"
  // stands before "idx_members_email_plain".
  expected.push_back("CREATE UNIQUE INDEX `idx_members_nick` ON `members` (`nick`)");
  expected.push_back("CREATE INDEX `idx_members_email_plain` ON `members` (`email`)");
  EXPECT_EQ(Load("members").indexes, expected);
  auto names = DbIndexes("members");
  EXPECT_EQ(std::count(names.begin(), names.end(), "idx_members_email"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "idx_members_token"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "idx_members_nick"), 1);
  // Equal sizes rule out leftovers: each index in the database has to be matched by a definition.
  EXPECT_EQ(names.size(), expected.size());
}

TEST_F(SystemMigrationsTest, ApplyingTheSystemMigrationsAgainChangesNothing) {
  Collection posts = collections::NewBaseCollection("posts");
  ASSERT_TRUE(posts.fields.AddMarshaledJson(R"({"type":"text","name":"title"})"));
  posts.AddIndex("idx_posts_title", true, "`title`");
  SaveOrFail(posts);
  auto before = Dump();
  // Every system migration after the initial schema is safe to repeat.
  const auto& items = app().SystemMigrations().Items();
  for (const auto& migration : items) {
    if (migration.file == "1640988000_init") continue;
    // Calling "up" directly gets around the record of applied migrations, so each one really runs
    // a second time, in a transaction of its own.
    auto applied = RunInTransaction(app(), [&](DbApp& tx) { return migration.up(tx); });
    ASSERT_TRUE(applied) << migration.file << ": " << applied.error().message();
  }
  EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace orvell
