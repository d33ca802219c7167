/*
 * Checks a record as an object in memory: setting values, hiding members, merging expansions and
 * producing public JSON. Records are mostly made with Record::New and filled by Load without being
 * saved; one test inserts a row by SQL to see how stored text is read. Public JSON can be had as
 * an object from PublicExport or written straight to a string by AppendPublicJson, and two tests
 * hold the second equal to the first.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "records/record.h"
#include "types/json_response_text.h"
#include "types/json_text.h"
#include "records_test_app.h"

namespace orvell {
namespace {

using records_test::RecordsAppTest;

// Offers a plain collection with one hidden field and the auth collection users, which has rules
// of its own for secrets and email.
class RecordModelTest : public RecordsAppTest {
 protected:
  void SetUp() override {
    RecordsAppTest::SetUp();
    posts_ = Define("base", "posts", R"([
      {"type":"text","name":"title"},
      {"type":"number","name":"n"},
      {"type":"text","name":"secret","hidden":true}])");
    users_ = app().FindCachedCollectionByNameOrId("users").value();
  }
  CollectionPtr posts_;
  CollectionPtr users_;
};

// A number given as id is stored as text, so 5 reads back as "5" through both id() and Get. Having
// an id does not make a record stored: it stays new until it is saved.
TEST_F(RecordModelTest, IdIsAlwaysThePrimaryKey) {
  RecordPtr record = Record::New(posts_);
  record->Set("id", 5);
  EXPECT_EQ(record->id(), "5");
  record->SetRaw("title", std::string("x"));
  EXPECT_EQ(std::get<std::string>(record->Get("id")), "5");
  EXPECT_TRUE(record->IsNew());
}

// By default the hidden field, the undeclared "extra" and the "@" key are all left out, and the
// members come sorted by name. The later steps then switch single rules and export the same record
// again.
TEST_F(RecordModelTest, PublicFormHidesWhatItMust) {
  RecordPtr record = Record::New(posts_);
  record->Load(boost::json::parse(R"({"id":"p1","title":"t","n":2,"secret":"s","extra":1,"@klInternalX":2})")
                   .as_object());
  EXPECT_EQ(record->ToJson(), R"({"collectionId":")" + posts_->id() +
                                  R"(","collectionName":"posts","id":"p1","n":2,"title":"t"})");

  record->WithCustomData(true);
  auto exported = record->PublicExport();
  EXPECT_TRUE(exported.contains("extra"));
  EXPECT_FALSE(exported.contains("@klInternalX")) << "internal keys never leave";

  // Unhide and Hide work per record and override the field definition, here in both directions.
  // The expansion is set after its key was hidden and must still be left out.
  record->Unhide({"secret"}).Hide({"collectionName", "expand"});
  record->SetExpand({{"x", Record::New(posts_)}});
  exported = record->PublicExport();
  EXPECT_TRUE(exported.contains("secret"));
  EXPECT_FALSE(exported.contains("collectionName"));
  EXPECT_FALSE(exported.contains("expand"));
}

// Unhide cannot reveal the password or the token key, unlike an ordinary hidden field. The email
// follows emailVisibility, unless IgnoreEmailVisibility(true) overrides it; the override is
// switched off again before the flag itself is tested.
TEST_F(RecordModelTest, AuthRecordsNeverShowSecretsAndShowEmailOnlyWhenVisible) {
  RecordPtr user = Record::New(users_);
  user->Load(boost::json::parse(R"({"email":"a@b.co","password":"12345678","emailVisibility":false})").as_object());
  user->Unhide({"password", "tokenKey"});
  auto exported = user->PublicExport();
  EXPECT_FALSE(exported.contains("password"));
  EXPECT_FALSE(exported.contains("tokenKey"));
  EXPECT_FALSE(exported.contains("email"));
  user->IgnoreEmailVisibility(true);
  EXPECT_TRUE(user->PublicExport().contains("email"));
  user->IgnoreEmailVisibility(false).SetEmailVisibility(true);
  EXPECT_TRUE(user->PublicExport().contains("email"));
}

// The public JSON text is written straight from the record for responses; it
// must equal the text of the public form in every shape a record can take.
TEST_F(RecordModelTest, PublicJsonTextEqualsThePublicForm) {
  CollectionPtr rich = Define("base", "rich", R"([
      {"type":"text","name":"title"},
      {"type":"number","name":"n"},
      {"type":"bool","name":"flag"},
      {"type":"date","name":"when"},
      {"type":"json","name":"meta"},
      {"type":"geoPoint","name":"place"},
      {"type":"select","name":"tags","values":["a","b","<c>"],"maxSelect":3},
      {"type":"text","name":"secret","hidden":true}])");
  // Makes an unsaved record of the rich collection. Keys without a matching field end up as custom
  // data, which several cases rely on.
  auto make = [&](const char* json) {
    RecordPtr record = Record::New(rich);
    record->Load(boost::json::parse(json).as_object());
    return record;
  };
  using Setup = std::function<RecordPtr()>;
  // Each case is a function, so its record is built only when its turn comes. The lambdas refer to
  // rich and make by reference and must not outlive this test.
  const std::vector<std::pair<std::string, Setup>> cases = {
      {"zero values", [&] { return Record::New(rich); }},
      {"every type", [&] {
         return make(R"({"id":"r1","title":"a \"q\" <b> & \u2028 \u00e9\n","n":-1.5e-9,"flag":true,
                         "when":"2024-01-02 03:04:05.678Z","meta":{"z":1,"a":[true,null]},
                         "place":{"lon":1.25,"lat":-2},"tags":["b","<c>"],"secret":"s"})");
       }},
      {"big and integral numbers", [&] { return make(R"({"n":1e21})"); }},
      {"custom data shown", [&] {
         RecordPtr record = make(R"({"title":"t","extra":{"b":1},"list":["x"],"@klInternalX":1})");
         record->WithCustomData(true);
         return record;
       }},
      {"custom names sharing long prefixes", [&] {
         // Some names are the start of others, such as "abcdefg" and "abcdefgh", and two surround
         // the system members "collectionId" and "collectionName". Sorting must compare whole
         // names to put them in the same order as the public form.
         RecordPtr record = make(
             R"({"title":"t","collection":1,"collectionIdx":2,"abcdefgh":3,"abcdefgh\u00e9":4,"abcdefg":5,"Z":6})");
         record->WithCustomData(true);
         return record;
       }},
      {"custom data named like a system member", [&] {
         RecordPtr record = make(R"({"title":"t","collectionId":"spoofed","collectionName":"spoofed"})");
         record->WithCustomData(true);
         return record;
       }},
      {"visibility switches", [&] {
         RecordPtr record = make(R"({"title":"t","secret":"s"})");
         record->Unhide({"secret"}).Hide({"title", "collectionName"});
         return record;
       }},
      {"expansions", [&] {
         RecordPtr record = make(R"({"id":"r2"})");
         RecordPtr nested = make(R"({"id":"r3","title":"n"})");
         nested->SetExpand({{"deep", std::vector<RecordPtr>{make(R"({"id":"r4"})")}}});
         // Covers a single record, a null pointer and a list. The same nested record appears three
         // times, so writing it must not change it.
         record->SetExpand({{"one", nested}, {"none", RecordPtr()}, {"many", std::vector<RecordPtr>{nested, nested}}});
         return record;
       }},
      {"auth record, email hidden", [&] {
         RecordPtr user = Record::New(users_);
         user->Load(boost::json::parse(R"({"email":"a@b.co","password":"12345678","name":"n"})").as_object());
         user->Unhide({"password", "tokenKey"});
         return user;
       }},
      {"auth record, email visible", [&] {
         RecordPtr user = Record::New(users_);
         user->Load(boost::json::parse(R"({"email":"a@b.co","emailVisibility":true})").as_object());
         return user;
       }},
  };
  for (const auto& [name, setup] : cases) {
    RecordPtr record = setup();
    std::string expected;
    // Turning the exported object into text makes the comparison exact: member order, escaping and
    // the form of numbers all have to agree, not only the values.
    AppendJsonValue(expected, record->PublicExport());
    std::string written;
    record->AppendPublicJson(written);
    EXPECT_EQ(written, expected) << name;
  }
}

// The member order is worked out once per collection and kept with it; a
// collection changed in place afterwards must still be written correctly.
TEST_F(RecordModelTest, PublicJsonFollowsChangesToItsCollection) {
  // A private copy that can be changed; renaming fields on the collection held by the app would
  // affect its other users.
  auto changed = std::make_shared<collections::Collection>(*posts_);
  auto& title = *changed->fields.GetByName("title");
  RecordPtr record = Record::New(changed);
  record->Load(boost::json::parse(R"({"id":"p1","title":"t","n":2})").as_object());
  // Compares both forms and returns the written text, so a step can also search it. Without that
  // search, two forms that were wrong in the same way would pass.
  auto check = [&](const char* step) {
    std::string expected;
    AppendJsonValue(expected, record->PublicExport());
    std::string written;
    record->AppendPublicJson(written);
    EXPECT_EQ(written, expected) << step;
    return written;
  };
  // This first write makes the collection work out its member order, so the renames below meet an
  // order that already exists and is out of date.
  check("as defined");
  title.set_name("zz");
  record->SetRaw("zz", std::string("renamed"));
  EXPECT_NE(check("a field renamed").find(R"("zz":"renamed")"), std::string::npos);
  // The field now shares its name with a system member. The system value must win, so the output
  // shows "posts" and not "spoofed".
  title.set_name("collectionName");
  record->SetRaw("collectionName", std::string("spoofed"));
  EXPECT_NE(check("a field named like a system member").find(R"("collectionName":"posts")"), std::string::npos);

  // Copied after the order was worked out, then renamed separately. If the copy kept using the
  // order of its source, "headline" would be missing from its output.
  collections::Collection copy = *changed;
  copy.fields.GetByName("collectionName")->set_name("headline");
  RecordPtr other = Record::New(std::make_shared<collections::Collection>(copy));
  other->Load(boost::json::parse(R"({"id":"p2","headline":"h"})").as_object());
  std::string written;
  other->AppendPublicJson(written);
  EXPECT_NE(written.find(R"("headline":"h")"), std::string::npos) << "a copy makes its own layout: " << written;
}

// Stored text is read in place for text and date columns; every type must
// still read what the column holds, odd values included.
TEST_F(RecordModelTest, StoredTextIsReadAsTheFieldType) {
  Define("base", "odd", R"([
      {"type":"text","name":"title"},
      {"type":"number","name":"n"},
      {"type":"date","name":"day"},
      {"type":"date","name":"bad_day"},
      {"type":"autodate","name":"made","onCreate":true},
      {"type":"json","name":"meta"}])");
  ASSERT_TRUE(app().DB()
                  .NewQuery("INSERT INTO odd (id, title, n, day, bad_day, made, meta) VALUES "
                            "('r1', 'a \"b\" <c>', 'abc', '2024-01-02 03:04:05.678Z', 'garbage', '', '{\"a\":[1]}')")
                  .Execute());
  RecordPtr record = Find("odd", "r1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ToJson(), R"({"bad_day":"","collectionId":")" + record->GetCollection().id() +
                                  R"(","collectionName":"odd","day":"2024-01-02 03:04:05.678Z","id":"r1","made":"",)"
                                  R"("meta":{"a":[1]},"n":0,"title":"a \"b\" \u003cc\u003e"})");
}

// Merging depends on what is already there: a single record stays, a list grows by records with
// new ids, and a record whose id is already listed passes its own expansions on to the existing
// one.
TEST_F(RecordModelTest, MergingExpansions) {
  auto make = [&](std::string id) {
    RecordPtr r = Record::New(posts_);
    r->set_id(std::move(id));
    return r;
  };
  RecordPtr owner = Record::New(posts_);
  owner->SetExpand({{"one", make("a")}});
  owner->MergeExpand({{"one", make("b")}});
  EXPECT_EQ(owner->ExpandedOne("one")->id(), "a") << "a second single record is not kept";

  owner->SetExpand({{"many", std::vector<RecordPtr>{make("a")}}});
  owner->MergeExpand({{"many", make("b")}});
  auto all = owner->ExpandedAll("many");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->id(), "b");

  // A second object with the id "a". The list keeps its first entry, which receives "deep" from
  // this one, so the nested record is found through position 0.
  RecordPtr nested_new = make("a");
  nested_new->SetExpand({{"deep", make("z")}});
  owner->MergeExpand({{"many", std::vector<RecordPtr>{nested_new}}});
  EXPECT_EQ(owner->ExpandedAll("many")[0]->ExpandedOne("deep")->id(), "z") << "same ids merge recursively";
}

// "n+" comes before "n" in the input, yet the result is 1 + 2 = 3, so the plain value is used as
// the base whatever the order. "other" is no field of the collection and passes through unchanged.
TEST_F(RecordModelTest, ReplaceModifiersFoldsModifierKeys) {
  RecordPtr record = Record::New(posts_);
  auto replaced = record->ReplaceModifiers(boost::json::parse(R"({"n+":2,"n":1,"other":3})").as_object());
  EXPECT_EQ(WriteJson(replaced), R"({"n":3,"other":3})");
  EXPECT_EQ(record->GetFloat("n"), 0) << "the record itself is unchanged";
}

// A list drops repeats and empty texts, so a, b, a and "" give a and b. A text that holds a valid
// JSON array is read as that list, while "[broken" cannot be parsed and remains a single text.
TEST_F(RecordModelTest, StringSliceReadsTextsAndLists) {
  RecordPtr record = Record::New(posts_);
  const std::vector<std::pair<boost::json::value, std::vector<std::string>>> cases = {
      {"a", {"a"}},
      {"", {}},
      {boost::json::parse(R"(["a","b","a",""])"), {"a", "b"}},
      {R"(["x","y"])", {"x", "y"}},
      {"[broken", {"[broken"}},
  };
  for (const auto& [input, expected] : cases) {
    record->Set("custom", input);
    EXPECT_EQ(record->GetStringSlice("custom"), expected) << boost::json::serialize(input);
  }
}

}  // namespace
}  // namespace orvell
