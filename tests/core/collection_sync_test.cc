#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collections/fields/relation_field.h"
#include "collections/fields/select_field.h"
#include "core/base_app.h"
#include "core_test_app.h"
#include "db/persistence.h"
#include "db/table_ops.h"

namespace orvell {
namespace {

using collections::Collection;
using core_test::BootstrappedAppTest;
using core_test::ErrorAt;

class CollectionSyncTest : public BootstrappedAppTest {
 protected:
  // A stored "posts" collection with two text fields and one row.
  Collection CreatePosts() {
    // The table exists only once Save has succeeded, so the raw INSERT has to come after it.
    // Callers get a freshly loaded copy, which makes their next Save an update of a stored
    // collection.
    Collection posts = collections::NewBaseCollection("posts");
    EXPECT_TRUE(posts.fields.AddMarshaledJson(R"([{"type":"text","name":"title"},{"type":"text","name":"name"}])"));
    posts.AddIndex("idx_posts_title", false, "`title`");
    auto saved = Save(app(), posts);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    Exec("INSERT INTO posts (id, title, name) VALUES ('p1', 'the title', 'the name')");
    return Load("posts");
  }

  // Column returns just the first column of a result, so callers join several values into one
  // expression, such as title || '|' || name.
  std::vector<std::string> Row(const std::string& columns) {
    return Column("SELECT " + columns + " FROM posts WHERE id = 'p1'");
  }
};

TEST_F(CollectionSyncTest, CreatesTheTableWithSortedColumnsAndIndexes) {
  CreatePosts();
  EXPECT_EQ(Columns("posts"), (std::vector<std::string>{"id", "name", "title"}));
  // Columns() sorts by name and would hide the real order. Sorting by cid shows the order inside
  // the table: the fields were added as title, name, yet the table has id, name, title.
  EXPECT_EQ(Column("SELECT name FROM pragma_table_info('posts') ORDER BY cid"),
            (std::vector<std::string>{"id", "name", "title"}));
  // SQLite stores no SQL text for the indexes it creates by itself, for example for a primary key,
  // so this condition leaves them out.
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'posts' AND sql IS NOT NULL"),
            (std::vector<std::string>{"idx_posts_title"}));
  ASSERT_TRUE(app().FindCachedCollectionByNameOrId("POSTS")) << "the cache follows the change";
}

TEST_F(CollectionSyncTest, AddsRenamesAndRemovesColumnsKeepingData) {
  Collection posts = CreatePosts();
  // The field object stays the same and only its name changes, so Save must rename the column and
  // keep its values instead of dropping one column and adding another.
  posts.fields.GetByName("title")->set_name("headline");
  posts.fields.RemoveByName("name");
  ASSERT_TRUE(posts.fields.AddMarshaledJson(R"({"type":"number","name":"views"})"));
  posts.RemoveIndex("idx_posts_title");
  posts.AddIndex("idx_posts_views", false, "`views`");
  auto saved = Save(app(), posts);
  ASSERT_TRUE(saved) << saved.error().message();

  EXPECT_EQ(Columns("posts"), (std::vector<std::string>{"headline", "id", "views"}));
  // The existing row must get 0 for the new number column. A NULL there would turn the whole ||
  // expression into NULL.
  EXPECT_EQ(Row("headline || '|' || views"), (std::vector<std::string>{"the title|0"}));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'posts' AND sql IS NOT NULL"),
            (std::vector<std::string>{"idx_posts_views"}));
}

TEST_F(CollectionSyncTest, SwapsTwoFieldNamesWithoutCollision) {
  Collection posts = CreatePosts();
  // GetByName looks fields up by their current name, so a third name is needed to keep the two
  // apart while they swap. The same clash waits in the table, where a column cannot take a name
  // that its neighbour still holds.
  posts.fields.GetByName("title")->set_name("swap");
  posts.fields.GetByName("name")->set_name("title");
  posts.fields.GetByName("swap")->set_name("name");
  auto saved = Save(app(), posts);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(Columns("posts"), (std::vector<std::string>{"id", "name", "title"}));
  // The set of column names is the same as before, so only the values prove the swap: title now
  // holds "the name" and name holds "the title".
  EXPECT_EQ(Row("title || '|' || name"), (std::vector<std::string>{"the name|the title"}));
}

TEST_F(CollectionSyncTest, RenamesTheTable) {
  Collection posts = CreatePosts();
  posts.name = "Posts";
  ASSERT_TRUE(Save(app(), posts));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = 'posts'"),
            (std::vector<std::string>{"posts"}))
      << "a change of letter case only keeps the table";
  EXPECT_EQ(Load("posts").name, "Posts");

  posts = Load("posts");
  posts.name = "articles";
  ASSERT_TRUE(Save(app(), posts));
  EXPECT_FALSE(HasTable(app().DB(), "posts"));
  EXPECT_EQ(Column("SELECT title FROM articles"), (std::vector<std::string>{"the title"}));
  // The index keeps its name but must now belong to the renamed table.
  EXPECT_EQ(Column("SELECT tbl_name FROM sqlite_master WHERE name = 'idx_posts_title'"),
            (std::vector<std::string>{"articles"}));
}

TEST_F(CollectionSyncTest, FailingIndexRollsBackEverything) {
  Collection posts = CreatePosts();
  // Gives two rows the same title, so the unique index added below cannot be built. The failure
  // then comes from the database, after a rename and a new column were requested in the same Save.
  Exec("INSERT INTO posts (id, title, name) VALUES ('p2', 'the title', 'other')");
  const std::string stored_before = Column("SELECT fields || indexes FROM _collections WHERE name = 'posts'")[0];

  posts.fields.GetByName("name")->set_name("label");
  ASSERT_TRUE(posts.fields.AddMarshaledJson(R"({"type":"text","name":"extra"})"));
  posts.AddIndex("idx_posts_unique_title", true, "`title`");
  auto saved = Save(app(), posts);
  ASSERT_FALSE(saved);
  // Position 1 is the new index, because idx_posts_title already holds position 0.
  const auto* error = ErrorAt(saved.error(), "indexes.1");
  ASSERT_NE(error, nullptr) << saved.error().message();
  EXPECT_EQ(error->code, "validation_invalid_index_expression");
  // rfind with position 0 tests for a prefix, and the rest of the message is left open.
  EXPECT_EQ(error->message.rfind("Failed to create index idx_posts_unique_title - ", 0), 0u) << error->message;

  EXPECT_EQ(Column("SELECT fields || indexes FROM _collections WHERE name = 'posts'")[0], stored_before);
  EXPECT_EQ(Columns("posts"), (std::vector<std::string>{"id", "name", "title"}));
  // Reading the values under the old column name shows that the rename was undone together with
  // its data.
  EXPECT_EQ(Column("SELECT id || name FROM posts ORDER BY id"), (std::vector<std::string>{"p1the name", "p2other"}));
  EXPECT_EQ(Column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'posts' AND sql IS NOT NULL"),
            (std::vector<std::string>{"idx_posts_title"}));
  EXPECT_NE(app().FindCachedCollectionByNameOrId("posts").value()->fields.GetByName("name"), nullptr)
      << "the cache matches the database again";
}

TEST_F(CollectionSyncTest, IndexDefinitionsCannotSmuggleStatements) {
  Collection posts = CreatePosts();
  // The text is pushed straight into the list, without AddIndex building it. It carries a second
  // statement after the semicolon, so Save must refuse the whole definition and the users table
  // must still exist afterwards.
  posts.indexes.push_back("CREATE INDEX `idx_evil` ON `posts` (`title`) WHERE 1; DROP TABLE users");
  auto saved = Save(app(), posts);
  ASSERT_FALSE(saved);
  EXPECT_NE(ErrorAt(saved.error(), "indexes.1"), nullptr) << saved.error().message();
  EXPECT_TRUE(HasTable(app().DB(), "users"));
  EXPECT_EQ(Load("posts").indexes.size(), 1u);
}

TEST_F(CollectionSyncTest, ConvertsBetweenSingleAndMultipleValues) {
  Collection posts = CreatePosts();
  ASSERT_TRUE(posts.fields.AddMarshaledJson(R"([
    {"type":"relation","name":"author","collectionId":"_kl_users_auth_","maxSelect":1},
    {"type":"select","name":"tags","values":["a","b","c"],"maxSelect":1}])"));
  ASSERT_TRUE(Save(app(), posts));
  Exec("UPDATE posts SET author = 'abc', tags = 'a' WHERE id = 'p1'");
  Exec("INSERT INTO posts (id, author, tags) VALUES ('p2', '', '')");
  // This view reads a column that is about to be converted, so it has to work again once Save is
  // done.
  Exec("CREATE VIEW posts_view AS SELECT id, author FROM posts");

  posts = Load("posts");
  // max_select belongs to the concrete field type, hence the cast from the field that GetByName
  // returns.
  dynamic_cast<collections::RelationField*>(posts.fields.GetByName("author"))->max_select = 5;
  dynamic_cast<collections::SelectField*>(posts.fields.GetByName("tags"))->max_select = 3;
  auto saved = Save(app(), posts);
  ASSERT_TRUE(saved) << saved.error().message();
  // Going from single to multiple wraps a value in a JSON array, so 'abc' becomes ["abc"], and an
  // empty value becomes [] and not [""].
  EXPECT_EQ(Column("SELECT author || ' ' || tags FROM posts ORDER BY id"),
            (std::vector<std::string>{R"(["abc"] ["a"])", "[] []"}));
  EXPECT_EQ(Column("SELECT count(*) FROM posts_view"), (std::vector<std::string>{"2"})) << "views are restored";

  Exec(R"(UPDATE posts SET author = '["a","b"]', tags = '["c"]' WHERE id = 'p1')");
  posts = Load("posts");
  dynamic_cast<collections::RelationField*>(posts.fields.GetByName("author"))->max_select = 1;
  dynamic_cast<collections::SelectField*>(posts.fields.GetByName("tags"))->max_select = 1;
  saved = Save(app(), posts);
  ASSERT_TRUE(saved) << saved.error().message();
  // Going back to single keeps the last entry: ["a","b"] becomes b and ["c"] becomes c. The empty
  // arrays of p2 become empty strings, which leaves just the separator.
  EXPECT_EQ(Column("SELECT author || '|' || tags FROM posts ORDER BY id"), (std::vector<std::string>{"b|c", "|"}));
}

TEST_F(CollectionSyncTest, DeleteChecksReferencesAndSystemCollections) {
  CreatePosts();
  Collection comments = collections::NewBaseCollection("comments");
  // A relation field refers to its target by collection id, not by name.
  auto posts_id = Load("posts").id();
  ASSERT_TRUE(comments.fields.AddMarshaledJson(R"({"type":"relation","name":"post","collectionId":")" + posts_id +
                                               R"(","maxSelect":1})"));
  ASSERT_TRUE(Save(app(), comments));

  Collection posts = Load("posts");
  auto deleted = Delete(app(), posts);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "[posts] failed to delete due to existing relation references: comments");
  EXPECT_TRUE(HasTable(app().DB(), "posts"));
  EXPECT_TRUE(app().FindCollectionByNameOrId("posts"));

  // Turns off the reference check for this object, so the same Delete now succeeds although
  // comments still has its relation field.
  posts.IntegrityChecks(false);
  ASSERT_TRUE(Delete(app(), posts));
  EXPECT_FALSE(HasTable(app().DB(), "posts"));
  EXPECT_FALSE(app().FindCachedCollectionByNameOrId("posts"));

  Collection superusers = Load("_superusers");
  deleted = Delete(app(), superusers);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "[_superusers] system collections cannot be deleted");
  EXPECT_TRUE(HasTable(app().DB(), "_superusers"));
}

TEST_F(CollectionSyncTest, ChangingTheAuthRuleRenewsTheAuthTokenSecret) {
  Collection users = Load("users");
  const std::string secret = users.auth.auth_token.secret;
  // Changing the MFA duration must leave the secret alone, whereas the changed auth_rule further
  // down must replace it.
  users.auth.mfa.duration = 900;
  ASSERT_TRUE(Save(app(), users));
  EXPECT_EQ(Load("users").auth.auth_token.secret, secret);

  users = Load("users");
  users.auth.auth_rule = "verified = true";
  ASSERT_TRUE(Save(app(), users));
  auto renewed = Load("users").auth.auth_token.secret;
  EXPECT_NE(renewed, secret);
  EXPECT_EQ(renewed.size(), 50u);
  EXPECT_EQ(Load("users").auth.password_reset_token.secret, users.auth.password_reset_token.secret);
}

TEST_F(CollectionSyncTest, ViewCollectionsGetAViewInsteadOfATable) {
  Collection view = collections::NewViewCollection("posts_view");
  view.view_query = "SELECT id FROM users";
  auto saved = Save(app(), view);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(Column("SELECT type FROM sqlite_master WHERE name = 'posts_view'"), std::vector<std::string>{"view"});
  EXPECT_TRUE(app().FindCollectionByNameOrId("posts_view"));
}

TEST_F(CollectionSyncTest, CollectionHooksRunForCollectionModels) {
  std::vector<std::string> seen;
  // The "posts" tag limits this handler to that collection, while the untagged one below runs for
  // others too. Both return event.Next() so that the operation goes on.
  app().Hooks().OnCollectionCreate({"posts"}).BindFunc([&](CollectionEvent& event) {
    seen.push_back("create:" + event.type);
    return event.Next();
  });
  app().Hooks().OnCollectionAfterCreateSuccess().BindFunc([&](CollectionEvent& event) {
    seen.push_back("after");
    return event.Next();
  });
  CreatePosts();
  Collection other = collections::NewBaseCollection("other");
  ASSERT_TRUE(Save(app(), other));
  // Saving posts adds "create:create" and "after"; saving other adds just the second "after".
  EXPECT_EQ(seen, (std::vector<std::string>{"create:create", "after", "after"}));

  // This handler fails without calling Next(), so the update stops and its error comes back from
  // Save unchanged.
  app().Hooks().OnCollectionUpdate().BindFunc([](CollectionEvent&) -> Result<void> { return Fail("stopped"); });
  other.name = "renamed";
  auto saved = Save(app(), other);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "stopped");
  EXPECT_TRUE(app().FindCollectionByNameOrId("other"));
}

// A hook-free copy shares the databases but runs none of the handlers, not
// even a failing one bound on the application; the application itself keeps
// its hooks and its logger when the copy goes.
TEST_F(CollectionSyncTest, HookFreeCopyRunsNoHandlers) {
  Collection other = collections::NewBaseCollection("other");
  ASSERT_TRUE(Save(app(), other));
  app().Hooks().OnCollectionUpdate().BindFunc([](CollectionEvent&) -> Result<void> { return Fail("stopped"); });
  other.name = "renamed";
  ASSERT_FALSE(Save(app(), other));
  {
    // The copy lives only in this block, so the checks below run on the application after the copy
    // has been destroyed.
    auto bare = app().UnsafeWithoutHooks();
    ASSERT_TRUE(Save(*bare, other));
  }
  auto stored = app().FindCollectionByNameOrId("renamed");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->id(), other.id());
  auto again = Save(app(), other);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "stopped");
  app().Logger().Info("still logging");
  EXPECT_TRUE(app().IsBootstrapped());
}

TEST_F(CollectionSyncTest, GeneratedIdCollisionGetsASuffix) {
  Collection first = collections::NewBaseCollection("dup");
  ASSERT_TRUE(Save(app(), first));
  first.name = "dup_renamed";
  ASSERT_TRUE(Save(app(), first));
  Collection second = collections::NewBaseCollection("dup");
  // A collection generated from the name "dup" gets the same id as the first one, which kept its
  // id when it was renamed. Save must therefore append "2" to the new id and also rewrite the
  // index name that was built from the old one.
  second.AddIndex("idx_" + second.id(), false, "`id`");
  auto saved = Save(app(), second);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(second.id(), first.id() + "2");
  EXPECT_EQ(second.indexes.back(), "CREATE INDEX `idx_" + first.id() + "2` ON `dup` (`id`)");
}

}  // namespace
}  // namespace orvell
