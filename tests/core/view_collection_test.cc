/*
 * Saves view collections that read from a posts table and checks both the stored definition and
 * the SQLite view that serves the rows. The fields are worked out from the query, so changing a
 * query or a source collection must change the fields and the view together. Refused saves and
 * deletes must leave the definitions, tables and views as they were. The last tests call SaveView,
 * DeleteView and CheckViewQuery directly, without a collection around them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collections/fields/text_field.h"
#include "core/view_dry_run.h"
#include "core/views.h"
#include "view_test_app.h"

namespace orvell {
namespace {

using collections::Collection;
using core_test::ErrorAt;
using core_test::ViewTestApp;

class ViewCollectionTest : public ViewTestApp {
 protected:
  // Reads the names from SQLite rather than from the stored collections, so a view left behind by
  // a failed save or a dry run shows up here.
  std::vector<std::string> Views() {
    return Column("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");
  }
};

TEST_F(ViewCollectionTest, SavesAViewWhoseRowsComeFromTheQuery) {
  // The semicolon at the end is accepted, since no second statement follows it.
  auto saved = SaveViewCollection("published_posts", "select id, title, views from posts where published = 1;");
  ASSERT_TRUE(saved) << saved.error().message();

  Collection view = Load("published_posts");
  EXPECT_EQ(view.fields.FieldNames(), (std::vector<std::string>{"id", "title", "views"}));
  EXPECT_EQ(Views(), std::vector<std::string>{"published_posts"});
  EXPECT_EQ(Column("SELECT id || '|' || title || '|' || views FROM published_posts"),
            std::vector<std::string>{"p1|first|10"});
  ASSERT_TRUE(app().FindCachedCollectionByNameOrId("published_posts")) << "the cache follows the change";
}

TEST_F(ViewCollectionTest, ReturnsANumericIdColumnAsText) {
  ASSERT_TRUE(SaveViewCollection("by_views", "select views as id, title from posts"));
  // The source column is a number, but record ids are text, so the view has to convert it. The
  // order shows the conversion as well: as text 10 sorts before 5, as numbers it would come after.
  EXPECT_EQ(Column("SELECT typeof(id) || ':' || id FROM by_views ORDER BY id"),
            (std::vector<std::string>{"text:10", "text:5"}));
}

TEST_F(ViewCollectionTest, ChangingTheQueryOrNameReplacesTheView) {
  ASSERT_TRUE(SaveViewCollection("v1", "select id, title from posts"));
  Collection view = Load("v1");
  view.name = "v2";
  view.view_query = "select id, views from posts where views > 5";
  auto saved = Save(app(), view);
  ASSERT_TRUE(saved) << saved.error().message();

  // The list holds only the new name, so the view under the old name was dropped and not left
  // beside it.
  EXPECT_EQ(Views(), std::vector<std::string>{"v2"});
  EXPECT_EQ(Load("v2").fields.FieldNames(), (std::vector<std::string>{"id", "views"}));
  // The views counts are 10 and 5, so the new condition keeps just the row with 10, which is p1.
  EXPECT_EQ(Column("SELECT id FROM v2"), std::vector<std::string>{"p1"});
}

TEST_F(ViewCollectionTest, ChangedSourceFieldsReachDependentViews) {
  ASSERT_TRUE(SaveViewCollection("titles", "select id, title from posts"));
  // Reads from the first view and not from posts, so a change to posts has to travel through two
  // levels.
  ASSERT_TRUE(SaveViewCollection("title_lengths", "select t.id, t.title from titles t"));

  Collection posts = Load("posts");
  // Only a limit changes and no column does, so both queries stay valid. The new limit can reach
  // the views only if their fields are worked out again from the source.
  dynamic_cast<collections::TextField*>(posts.fields.GetByName("title"))->max = 100;
  auto saved = Save(app(), posts);
  ASSERT_TRUE(saved) << saved.error().message();

  for (const char* name : {"titles", "title_lengths"}) {
    auto* title = dynamic_cast<collections::TextField*>(Load(name).fields.GetByName("title"));
    ASSERT_NE(title, nullptr) << name;
    EXPECT_EQ(title->max, 100) << name << " was re-saved";
  }
}

TEST_F(ViewCollectionTest, RemovingAFieldAViewReadsFailsAndChangesNothing) {
  ASSERT_TRUE(SaveViewCollection("titles", "select id, title from posts"));
  Collection posts = Load("posts");
  posts.fields.RemoveByName("title");
  ASSERT_FALSE(Save(app(), posts));

  EXPECT_NE(Load("posts").fields.GetByName("title"), nullptr);
  // The view still returns the titles, so the table kept its column and not merely its definition.
  EXPECT_EQ(Column("SELECT title FROM titles ORDER BY id"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ViewCollectionTest, RenamingASourceFieldKeepsTheSaveAndTheViewReadable) {
  ASSERT_TRUE(SaveViewCollection("titles", "select id, title from posts"));
  Collection posts = Load("posts");
  posts.fields.GetByName("title")->set_name("headline");
  // SQLite renames the column inside the view as well; the view's stored
  // query still names the old column, so its re-save fails and is only
  // logged: the committed rename stands and the query can be fixed later.
  auto saved = Save(app(), posts);
  ASSERT_TRUE(saved) << saved.error().message();
  // Counting the rows proves that the view can still be read, although its stored query names a
  // column that is gone.
  EXPECT_EQ(Column("SELECT count(*) FROM titles"), std::vector<std::string>{"2"});

  Collection view = Load("titles");
  // The alias keeps the view's own column name, so readers of titles see no difference after the
  // rename.
  view.view_query = "select id, headline as title from posts";
  auto fixed = Save(app(), view);
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(Column("SELECT title FROM titles ORDER BY id"), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ViewCollectionTest, DeletingACollectionAViewReadsFailsAndChangesNothing) {
  ASSERT_TRUE(SaveViewCollection("titles", "select id, title from posts"));
  Collection posts = Load("posts");
  auto deleted = Delete(app(), posts);
  ASSERT_FALSE(deleted);
  // Only the start is compared; what follows the colon is left open.
  EXPECT_TRUE(deleted.error().message().starts_with("[posts] failed to delete due to existing view dependency: "))
      << deleted.error().message();

  EXPECT_TRUE(app().FindCollectionByNameOrId("posts"));
  EXPECT_EQ(Column("SELECT count(*) FROM posts"), std::vector<std::string>{"2"});
  EXPECT_EQ(Column("SELECT count(*) FROM titles"), std::vector<std::string>{"2"});

  // Without the view the collection goes.
  Collection view = Load("titles");
  // The order matters: the same delete of posts that failed above succeeds once nothing reads from
  // it.
  ASSERT_TRUE(Delete(app(), view));
  EXPECT_EQ(Views(), std::vector<std::string>{});
  ASSERT_TRUE(Delete(app(), posts));
}

TEST_F(ViewCollectionTest, InvalidQueriesGiveTheCodedError) {
  struct Case {
    const char* query;
    const char* message;  // the start of the message after "Invalid query - "
  };
  // In the last three rows the newline ends the -- comment, so the semicolon after it is outside
  // any quotes for SQLite. A check that took the quote in the comment as an opening one would see
  // the rest as a harmless literal.
  const Case cases[] = {
      {"select id, missing_column from posts", "no such column: missing_column"},
      {"select title from posts", "missing required id column"},
      {"select * from posts", "dynamic column names are not supported"},
      {"select 'same' as id, title from posts", "the query could return records with non-unique ids"},
      {"select '' as id, title from posts", "the query could return records with empty or invalid ids"},
      {"select id, count(*) from posts group by id", "invalid field \"count(*)\" (1): "},
      {"select id from posts; select id from users", "multiple statements are not supported"},
      // Writes are no SELECT: neither the parser nor SQLite takes them.
      {"delete from posts returning id", "invalid identifier part - expected \"as\", got returning"},
      {"insert into posts (id) values ('x') returning id", "near \"insert\": syntax error"},
      // Text that would close the view's statement and start another: a
      // ";" outside quotes, or one that only looks quoted because the quote
      // sits in a comment.
      {"select 1 as id) ; drop table posts; --", "multiple statements are not supported"},
      {"select 'a' as id from posts -- '\n;vacuum;--'", "only a single SQL statement is allowed"},
      {"select 'a' as id from posts -- '\n;attach':memory:'as\"other\";--'", "only a single SQL statement is allowed"},
      {"select 'a' as id from posts -- '\n;pragma\"user_version\"=7;--'", "only a single SQL statement is allowed"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new collection under the same name. That works because no case is
    // ever stored, so the name stays free.
    Collection view = collections::NewViewCollection("bad_view");
    view.view_query = c.query;
    auto saved = Save(app(), view);
    ASSERT_FALSE(saved) << c.query;
    const auto* error = ErrorAt(saved.error(), "viewQuery");
    ASSERT_NE(error, nullptr) << c.query << ": " << saved.error().message();
    EXPECT_EQ(error->code, "validation_invalid_view_query");
    EXPECT_TRUE(error->message.starts_with(std::string("Invalid query - ") + c.message))
        << c.query << ": " << error->message;
  }
  // These checks look for traces of a second statement that ran: posts would be missing after the
  // drop, user_version would be 7, and an attached database would be listed as other.
  EXPECT_EQ(Column("SELECT count(*) FROM posts"), std::vector<std::string>{"2"});
  EXPECT_EQ(Column("PRAGMA user_version"), std::vector<std::string>{"0"});
  EXPECT_EQ(Column("SELECT count(*) FROM pragma_database_list WHERE name = 'other'"), std::vector<std::string>{"0"});
  // Neither a view nor, in the next check, a stored collection may remain from any of the failed
  // saves.
  EXPECT_EQ(Views(), std::vector<std::string>{});
  EXPECT_FALSE(app().FindCollectionByNameOrId("bad_view"));
}

TEST_F(ViewCollectionTest, MissingQueryIsRequired) {
  Collection view = collections::NewViewCollection("empty_view");
  auto saved = Save(app(), view);
  ASSERT_FALSE(saved);
  const auto* error = ErrorAt(saved.error(), "viewQuery");
  ASSERT_NE(error, nullptr);
  // A missing query has its own code, apart from the one for a query that is present but invalid.
  EXPECT_EQ(error->code, "validation_required");
}

TEST_F(ViewCollectionTest, LongErrorsAreCutTo500Bytes) {
  Collection view = collections::NewViewCollection("long_error");
  // The unknown column makes SQLite's message 616 bytes long: 16 for its opening words and 600 for
  // the name. The cut applies to that part alone, so with the 16 bytes of the prefix the result is
  // 516 bytes.
  view.view_query = "select id, " + std::string(600, 'x') + " from posts";
  auto saved = Save(app(), view);
  ASSERT_FALSE(saved);
  const auto* error = ErrorAt(saved.error(), "viewQuery");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message.size(), std::string("Invalid query - ").size() + 500);
}

TEST_F(ViewCollectionTest, SaveViewRefusesToReplaceATable) {
  auto saved = SaveView(app(), "posts", "select id from users");
  ASSERT_FALSE(saved);
  // SaveView replaces a view of the same name, so a name that belongs to a table must be refused
  // before anything is dropped.
  EXPECT_EQ(Column("SELECT type FROM sqlite_master WHERE name = 'posts'"), std::vector<std::string>{"table"});
}

TEST_F(ViewCollectionTest, SaveViewDropsAViewThatFailsWhenRead) {
  // SQLite accepts a view over an unknown column and reports the error only when the view is read.
  // SaveView therefore fails after the view could already exist, and the empty list shows that it
  // was removed again.
  ASSERT_FALSE(SaveView(app(), "broken", "select id, missing_column from posts"));
  EXPECT_EQ(Views(), std::vector<std::string>{});
  ASSERT_TRUE(SaveView(app(), "fine", "select id from posts"));
  ASSERT_TRUE(DeleteView(app(), "fine"));
  ASSERT_TRUE(DeleteView(app(), "fine")) << "dropping a missing view is no failure";
  EXPECT_EQ(Views(), std::vector<std::string>{});
}

TEST_F(ViewCollectionTest, DryRunGivesTheFields) {
  auto fields = CheckViewQuery(app(), "select id, title from posts", 10);
  ASSERT_TRUE(fields) << fields.error().message();
  EXPECT_EQ(fields->FieldNames(), (std::vector<std::string>{"id", "title"}));
  // The fields come back without a lasting view, so a query can be checked before anything is
  // saved.
  EXPECT_EQ(Views(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvell
