// Collections stored as rows of "_collections" in a real SQLite database.
#include <string>

#include <gtest/gtest.h>

#include "collections/collection.h"
#include "collections/fields/number_field.h"
#include "db/model.h"
#include "db/persistence.h"
#include "test_app.h"
#include "types/cast.h"
#include "types/json_text.h"

namespace orvell::collections {
namespace {

using test_support::TempDir;
using test_support::TestSchemaApp;

// Works on a _collections table created by hand in a temporary database. Insert writes what
// DbExport returns and Load fills a Collection through ScanModel, so a round trip exercises both
// directions.
class CollectionDbTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without its table. The column defaults
  // let MalformedRowsFailClearly insert rows that name just five columns.
  void SetUp() override {
    ASSERT_TRUE(app_.DB()
                    .NewQuery("CREATE TABLE _collections (id TEXT PRIMARY KEY NOT NULL, type TEXT DEFAULT 'base' NOT "
                              "NULL, name TEXT UNIQUE NOT NULL, fields JSON DEFAULT '[]' NOT NULL, indexes JSON "
                              "DEFAULT '[]' NOT NULL, system BOOLEAN DEFAULT FALSE NOT NULL, listRule TEXT DEFAULT "
                              "NULL, viewRule TEXT DEFAULT NULL, createRule TEXT DEFAULT NULL, updateRule TEXT DEFAULT "
                              "NULL, deleteRule TEXT DEFAULT NULL, options JSON DEFAULT '{}' NOT NULL, created TEXT "
                              "DEFAULT '' NOT NULL, updated TEXT DEFAULT '' NOT NULL)")
                    .Execute());
  }

  // Returns the error of the query or of the scan, so a row that cannot be decoded reaches the
  // test as a failed Result.
  Result<Collection> Load(const std::string& id) {
    Collection loaded;
    auto found = app_.DB()
                     .Select({"*"})
                     .From("_collections")
                     .AndWhere("[[id]] = {:id}", {{"id", id}})
                     .One([&](const RowView& row) { return ScanModel(loaded, row); });
    if (!found) return Fail(found.error());
    return loaded;
  }

  // A failed export returns before any statement runs.
  Result<void> Insert(const Collection& collection) {
    auto columns = collection.DbExport(app_);
    if (!columns) return Fail(columns.error());
    auto inserted = app_.DB().Insert("_collections", *columns).Execute();
    if (!inserted) return Fail(inserted.error());
    return {};
  }

  // Declared before app_ because app_ is built from it: members are initialised in this order and
  // destroyed in reverse, so the app is gone before its directory.
  TempDir dir_;
  TestSchemaApp app_{dir_};
};

TEST_F(CollectionDbTest, ExportedColumns) {
  Collection posts = NewBaseCollection("posts");
  auto columns = posts.DbExport(app_);
  ASSERT_TRUE(columns);
  std::vector<std::string> names;
  for (const auto& [name, value] : *columns) names.push_back(name);
  // Compares the order as well as the names, and the two checks below rely on it: options comes
  // last, and index 2 is listRule.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "type", "listRule", "viewRule", "createRule", "updateRule",
                                             "deleteRule", "name", "fields", "indexes", "system", "created", "updated",
                                             "options"}));
  EXPECT_EQ(columns->back().second, DbValue(std::string("{}")));
  // A rule that was never set is exported as null, not as an empty string.
  EXPECT_TRUE(IsNull((*columns)[2].second));
}

TEST_F(CollectionDbTest, RowsRoundTripWithSecrets) {
  Collection users = NewAuthCollection("users");
  users.system = true;
  // An empty rule is a value of its own, distinct from the null of an unset rule, and has to
  // survive storage as such.
  users.list_rule = "";
  users.created = DateTime::FromUnix(1700000000, 123000000);
  users.updated = users.created;
  OAuth2ProviderConfig google;
  google.name = "google";
  google.client_secret = "client-secret";
  users.auth.oauth2.providers.push_back(google);
  Collection posts = NewBaseCollection("posts");
  auto number = std::make_unique<NumberField>();
  number->set_name("votes");
  number->max = 10;
  // Add takes over the pointer, so the field must be fully set up before this line.
  posts.fields.Add(std::move(number));
  posts.AddIndex("idx_votes", false, "`votes`");
  Collection stats = NewViewCollection("stats");
  stats.view_query = "SELECT id FROM posts";

  for (const Collection* collection : {&users, &posts, &stats}) {
    ASSERT_TRUE(Insert(*collection));
    auto loaded = Load(collection->id());
    ASSERT_TRUE(loaded) << loaded.error().message();
    // A loaded collection must count as already saved and remember the key it was stored under.
    EXPECT_FALSE(loaded->IsNew());
    EXPECT_EQ(loaded->LastSavedPK(), collection->id());
    EXPECT_EQ(loaded->String(), collection->String());
    // The stored options keep every secret.
    EXPECT_EQ(WriteJson(AuthOptionsToJson(loaded->auth, true)), WriteJson(AuthOptionsToJson(collection->auth, true)));
  }
  // These checks name single values because the comparison of the two JSON texts would also pass
  // if both left out the same secret.
  auto loaded_users = Load(users.id());
  EXPECT_EQ(loaded_users->auth.auth_token.secret, users.auth.auth_token.secret);
  EXPECT_EQ(loaded_users->auth.oauth2.providers.at(0).client_secret, "client-secret");
  EXPECT_TRUE(loaded_users->system);
  EXPECT_EQ(Load(stats.id())->view_query, "SELECT id FROM posts");
}

TEST_F(CollectionDbTest, MalformedRowsFailClearly) {
  struct Case {
    const char* fields;
    const char* options;
    const char* message;
  };
  // Each case spoils one column and leaves the other valid, so the message must point to the right
  // one. The last options text is valid JSON whose duration has the wrong type.
  const Case cases[] = {
      {"{oops", "{}", "failed to unmarshal FieldsList value"},
      {"[]", "{oops", "failed to unmarshal collection options"},
      {"[]", "{\"authToken\":{\"duration\":\"x\"}}", "failed to unmarshal collection options"},
  };
  int row = 0;
  for (const auto& c : cases) {
    // Gives c0, c1 and c2; the id also serves as the name, which the table requires to be unique.
    std::string id = "c" + std::to_string(row++);
    // Uses plain SQL because Insert can only store what a Collection exports, and these texts must
    // be malformed.
    ASSERT_TRUE(app_.DB()
                    .NewQuery("INSERT INTO _collections (id, type, name, fields, options) VALUES ({:id}, 'auth', "
                              "{:id}, {:fields}, {:options})")
                    .Bind({{"id", id}, {"fields", std::string(c.fields)}, {"options", std::string(c.options)}})
                    .Execute());
    auto loaded = Load(id);
    // Fatal, because reading the error of a successful Result below would make no sense.
    ASSERT_FALSE(loaded) << id;
    EXPECT_NE(loaded.error().message().find(c.message), std::string::npos) << loaded.error().message();
  }
}

}  // namespace
}  // namespace orvell::collections
