/*
 * Imports JSON lists of collections into a bootstrapped application and checks which collections,
 * fields, columns and rows survive. CreatePosts stores a collection with one row as the starting
 * state, Import runs the code under test, and the other helpers read the result back from storage.
 * The tests compare both the collection definition and the actual table, since an import has to
 * keep the two in step. The delete_missing flag decides whether things absent from the JSON are
 * kept or dropped, and an error must leave everything as it was.
 */
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "core/collections_import.h"
#include "core_test_app.h"
#include "db/persistence.h"

namespace orvell {
namespace {

using collections::Collection;
using core_test::BootstrappedAppTest;
using core_test::ErrorAt;

class CollectionsImportTest : public BootstrappedAppTest {
 protected:
  // A stored "posts" collection whose fields have ids of their own (not the
  // ones a field without id would get) and one row.
  void CreatePosts() {
    Collection posts = collections::NewBaseCollection("posts");
    ASSERT_TRUE(posts.fields.AddMarshaledJson(
        R"([{"id":"f_title","type":"text","name":"title"},{"id":"f_body","type":"text","name":"body"}])"));
    auto saved = Save(app(), posts);
    ASSERT_TRUE(saved) << saved.error().message();
    // The row is written with plain SQL, so the later checks on its text depend only on what the
    // import does to the columns.
    Exec("INSERT INTO posts (id, title, body) VALUES ('p1', 'the title', 'the body')");
  }

  Result<void> Import(const std::string& json, bool delete_missing) {
    return ImportCollectionsByMarshaledJson(app(), json, delete_missing);
  }

  // Names come in the order of the definition, so comparisons with this list also check where an
  // import places each field.
  std::vector<std::string> FieldNames(std::string_view collection) {
    std::vector<std::string> names;
    for (const auto& field : Load(collection).fields) names.push_back(field->name());
    return names;
  }

  bool Exists(std::string_view name) { return app().FindCollectionByNameOrId(name).has_value(); }
};

TEST_F(CollectionsImportTest, RefusesEmptyOrMalformedInput) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Errors are compared by their beginning, because the one for the unfinished "[" goes on after
  // "json: " with further text.
  const Case cases[] = {
      {"[]", "no collections to import"},
      {"{}", "json: cannot unmarshal the collections, an array of objects is expected"},
      {"[1]", "json: cannot unmarshal a collection that is not an object"},
      {"[", "json: "},
  };
  for (const auto& test : cases) {
    auto imported = Import(test.json, false);
    ASSERT_FALSE(imported) << test.json;
    EXPECT_TRUE(imported.error().message().starts_with(test.error)) << imported.error().message();
  }
}

TEST_F(CollectionsImportTest, WithoutDeleteMissingNothingIsDropped) {
  CreatePosts();
  // "title" is listed without its id: it keeps the stored field's id, and so
  // its column and data.
  auto imported = Import(R"([{"name": "posts", "fields": [{"name": "title", "type": "text", "max": 20},
                                                         {"name": "summary", "type": "text"}]},
                             {"name": "tags", "fields": [{"name": "label", "type": "text"}]}])",
                         false);
  ASSERT_TRUE(imported) << imported.error().message();
  // Imported fields come first, in the order of the JSON; the stored fields it left out, "id" and
  // "body", follow.
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"title", "summary", "id", "body"}));
  EXPECT_EQ(Load("posts").fields.GetByName("title")->id(), "f_title");
  EXPECT_NE(boost::json::serialize(Load("posts").ToJson()).find(R"("max":20)"), std::string::npos) << "the imported settings apply";
  EXPECT_EQ(Column("SELECT title || '|' || body FROM posts"), (std::vector<std::string>{"the title|the body"}));
  EXPECT_TRUE(Exists("tags"));
  // "users" is not in the JSON either, and stays because delete_missing is false.
  EXPECT_TRUE(Exists("users"));
}

TEST_F(CollectionsImportTest, DeleteMissingDropsWhatIsLeftOutButSystemParts) {
  CreatePosts();
  // "title" is named without its id: deleteMissing keeps its column and data.
  auto imported = Import(R"([{"name": "posts", "fields": [{"name": "title", "type": "text"}]}])", true);
  ASSERT_TRUE(imported) << imported.error().message();
  // "body" is gone, while "id" survives as a system field although the JSON does not list it. It
  // lands behind the imported "title".
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"title", "id"}));
  EXPECT_EQ(Column("SELECT title FROM posts"), (std::vector<std::string>{"the title"}));
  // Columns sorts by name, so "id" comes first here, unlike in the definition order above.
  EXPECT_EQ(Columns("posts"), (std::vector<std::string>{"id", "title"}));
  EXPECT_FALSE(Exists("users")) << "a non-system collection left out is deleted";
  EXPECT_TRUE(Exists("_superusers"));

  // An item without "fields" keeps only the system fields.
  imported = Import(R"([{"name": "posts"}])", true);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"id"}));
}

TEST_F(CollectionsImportTest, ViewsAreSavedAfterTheCollectionsTheyRead) {
  // The view is listed before the collection it selects from. Saving in the order of the JSON
  // would run its query while "tags" does not exist yet.
  auto imported = Import(R"([{"name": "labels", "type": "view", "viewQuery": "select id, label from tags"},
                             {"name": "tags", "fields": [{"name": "label", "type": "text"}]}])",
                         false);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(FieldNames("labels"), (std::vector<std::string>{"id", "label"}));
}

TEST_F(CollectionsImportTest, AnInvalidCollectionRollsEverythingBack) {
  CreatePosts();
  // Taken alone, the first two items would succeed: one adds "fresh", the other empties "posts" of
  // its own fields. With delete_missing set, "users" would go too. The space in "bad name" makes
  // the last item invalid, and that has to undo all of it.
  auto imported = Import(R"([{"name": "fresh"}, {"name": "posts", "fields": []},
                             {"name": "bad name"}])",
                         true);
  ASSERT_FALSE(imported);
  const auto* failure = ErrorAt(imported.error(), "collections");
  ASSERT_NE(failure, nullptr) << imported.error().message();
  EXPECT_EQ(failure->code, "validation_collections_import_failure");
  // The item has no id in the JSON, yet the message shows one, so only its "klc_" prefix is
  // compared. The nested validation errors follow as indented JSON.
  EXPECT_TRUE(failure->message.starts_with("Data validations failed for collection \"bad name\" (klc_"))
      << failure->message;
  EXPECT_NE(failure->message.find("):\n{\n  \"name\": {\n    \"code\": \"validation_match_invalid\","),
            std::string::npos)
      << failure->message;

  EXPECT_FALSE(Exists("fresh"));
  EXPECT_FALSE(app().FindCachedCollectionByNameOrId("fresh")) << "the cache shows the stored state again";
  EXPECT_TRUE(Exists("users"));
  // The original order, with "id" in front, shows that the stored definition was not rewritten; an
  // applied import would have moved the fields.
  EXPECT_EQ(FieldNames("posts"), (std::vector<std::string>{"id", "title", "body"}));
  EXPECT_EQ(Column("SELECT body FROM posts"), (std::vector<std::string>{"the body"}));
}

}  // namespace
}  // namespace orvell
