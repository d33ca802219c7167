/*
 * Checks the generator of migration sources, from comparing two collections to the finished script
 * and native text. Diff results are replayed by a small model of the migration's field operations,
 * so the tests judge the outcome and not the exact list of changes. The template tests then look
 * for the expected operation in the text, and the last one hands the native output to a real
 * compiler.
 */
#include "migratecmd/templates.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace orvell::migratecmd {
namespace {

namespace json = boost::json;

// The extra text is spliced in just before "fields", so when it is not empty it must end with a
// comma.
json::object Collection(const char* fields, const char* extra = "") {
  return json::parse(std::string(R"({"id":"c1","name":"posts","type":"base",)") + extra + R"("fields":)" + fields + "}")
      .as_object();
}

// Applies the field operations the way the script and native sides do:
// removals by id, then each field placed at its position, replacing the one
// with its id.
json::array Apply(const json::array& start, const std::vector<FieldChange>& changes) {
  json::array fields = start;
  auto find = [&](const std::string& id) {
    return std::find_if(fields.begin(), fields.end(), [&](const json::value& f) { return f.at("id") == id.c_str(); });
  };
  for (const auto& change : changes) {
    if (change.remove) {
      if (auto at = find(change.id); at != fields.end()) fields.erase(at);
      continue;
    }
    // A position past the end is clamped, which turns the insertion into an append.
    size_t position = std::min(static_cast<size_t>(change.position), fields.size());
    if (auto at = find(change.id); at != fields.end()) {
      // The index is worked out before the erase, because erasing invalidates the iterator.
      size_t index = static_cast<size_t>(at - fields.begin());
      fields.erase(at);
      // Positions count the list as it was before the field was taken out. Moving a in [a,b,c] to
      // position 2 erases index 0, lowers the position to 1 and gives [b,a,c].
      if (index < position) --position;
    }
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(position), change.field);
  }
  return fields;
}

TEST(MigrateTemplatesTest, DiffTurnsOneVersionIntoTheOther) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"added", R"([{"id":"a"},{"id":"b"}])", R"([{"id":"a"},{"id":"n"},{"id":"b"}])"},
      {"removed", R"([{"id":"a"},{"id":"b"},{"id":"c"}])", R"([{"id":"a"},{"id":"c"}])"},
      {"changed", R"([{"id":"a"},{"id":"b","max":1}])", R"([{"id":"a"},{"id":"b","max":2}])"},
      {"reordered", R"([{"id":"a"},{"id":"b"},{"id":"c"}])", R"([{"id":"c"},{"id":"a"},{"id":"b"}])"},
      {"everything", R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}])",
       R"([{"id":"d","x":1},{"id":"n"},{"id":"b"},{"id":"m"}])"},
  };
  for (const auto& c : cases) {
    auto from = Collection(c.from);
    auto to = Collection(c.to);
    // Each pair runs in both directions, as a migration needs an up and a down; "added" thus also
    // tests a removal.
    for (const auto& [a, b] : {std::pair{&from, &to}, std::pair{&to, &from}}) {
      CollectionChange change = Diff(*a, *b);
      EXPECT_TRUE(change.members.empty()) << c.name;
      EXPECT_EQ(Apply(a->at("fields").as_array(), change.fields), b->at("fields").as_array()) << c.name;
    }
  }
}

TEST(MigrateTemplatesTest, DiffListsChangedAndDroppedMembers) {
  auto from = Collection("[]", R"("listRule":null,"viewRule":"",)");
  auto to = Collection("[]", R"("listRule":"",)");
  to["name"] = "articles";
  CollectionChange change = Diff(from, to);
  // A member missing from the new version is listed as null, so viewRule is reset, while listRule
  // going from null to an empty string counts as a real change. Object comparison ignores member
  // order.
  EXPECT_EQ(json::value(change.members), json::parse(R"({"listRule":"","name":"articles","viewRule":null})"));
  EXPECT_TRUE(Diff(from, from).empty());
}

TEST(MigrateTemplatesTest, DiffTemplatesPickTheOperation) {
  auto data = Collection(R"([{"id":"a","name":"title","type":"text"}])");
  auto renamed = data;
  renamed["name"] = "articles";
  // A null "from" means the collection is created and a null "to" means it is deleted; with both
  // set, the template updates it.
  struct Case {
    const json::object* from;
    const json::object* to;
    const char* js;  // what the script up function does
  };
  const Case cases[] = {
      {nullptr, &data, "return app.save(collection);"},
      {&data, nullptr, "return app.delete(collection);"},
      {&data, &renamed, "unmarshal({\n    \"name\": \"articles\"\n  }, collection);"},
  };
  for (const auto& c : cases) {
    auto js = DiffTemplate(kScriptLang, c.from, c.to, "1_x.js");
    ASSERT_TRUE(js && *js) << c.js;
    EXPECT_TRUE((*js)->starts_with("/// <reference path=\"../kl_data/types.d.ts\" />\nmigrate((app) => {\n")) << **js;
    // Cuts the text where the down function starts, so an operation found there cannot pass for
    // the one expected in up.
    std::string up = (*js)->substr(0, (*js)->find("}, (app) => {"));
    EXPECT_NE(up.find(c.js), std::string::npos) << **js;
    auto cc = DiffTemplate(kNativeLang, c.from, c.to, "1_x.cc");
    ASSERT_TRUE(cc && *cc);
    EXPECT_NE((*cc)->find("void Register_1_x(orvell::migrations::MigrationsList& list)"), std::string::npos) << **cc;
  }
  // Equal collections are a success that holds no text, whereas two null pointers are an error.
  // The result and the optional inside it therefore need separate checks.
  auto same = DiffTemplate(kScriptLang, &data, &data, "1_x.js");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto neither = DiffTemplate(kScriptLang, nullptr, nullptr, "1_x.js");
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message(), "the diff template require at least one of the collection to be non-nil");
  EXPECT_FALSE(BlankTemplate("py", "1_x.py"));
}

TEST(MigrateTemplatesTest, TemplateDataLeavesOutTimesAndProviders) {
  auto collection = collections::NewAuthCollection("members");
  json::object data = TemplateData(collection);
  EXPECT_FALSE(data.contains("created"));
  EXPECT_FALSE(data.contains("updated"));
  // The oauth2 member itself stays; just its provider list is left out.
  ASSERT_TRUE(data.contains("oauth2"));
  EXPECT_FALSE(data.at("oauth2").as_object().contains("providers"));
}

TEST(MigrateTemplatesTest, PrettyJsonIndentsWithoutEscapingHtml) {
  auto value = json::parse(R"({"a":[1,{"b":"<x>&"}],"c":{},"d":[]})");
  // The second argument is the depth at which the value sits: nested lines start at four spaces
  // and the closing brace at two, while the first line gets no indent because it continues
  // existing code. Empty containers stay on one line.
  EXPECT_EQ(PrettyJson(value, 2),
            "{\n    \"a\": [\n      1,\n      {\n        \"b\": \"<x>&\"\n      }\n    ],\n    \"c\": {},\n    \"d\": []\n  }");
}

// The native units are real source: every template compiles against the
// project's headers.
TEST(MigrateTemplatesTest, NativeTemplatesCompile) {
  auto data = Collection(R"([{"id":"a","name":"title","type":"text"}])", R"("listRule":null,)");
  auto changed = data;
  changed["name"] = "articles";
  changed["fields"].as_array().push_back(json::parse(R"({"id":"b","name":"done","type":"bool"})"));
  // A value whose JSON holds the end of the default raw string still
  // compiles.
  changed["viewRule"] = "x)json";
  // All five templates share one translation unit, so each needs its own file name: the register
  // function is named after it, and a repeated name would be a redefinition.
  std::string unit = NativeBlank("1_blank.cc") + NativeCreate(data, "2_created_posts.cc") +
                     NativeUpdate(data, changed, "3_updated_posts.cc") + NativeDelete(changed, "4_deleted_articles.cc") +
                     NativeSnapshot(json::array{data, changed}, "5_collections_snapshot.cc");
  testing::TempDir dir;
  std::ofstream(dir / "migrations.cc") << unit;
  std::string boost = ORVELL_BOOST_INCLUDE_DIR;
  // Only syntax and types are checked, with no object file written, and a missing return counts as
  // an error. /usr/include is not passed again with -isystem, because that can upset the search
  // order of the standard headers.
  std::string command = std::string(ORVELL_CXX) + " -std=c++23 -fsyntax-only -Werror=return-type -I" +
                        ORVELL_SOURCE_DIR + (boost.empty() || boost == "/usr/include" ? "" : " -isystem " + boost) +
                        " " + (dir / "migrations.cc").string() + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace orvell::migratecmd
