#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "records/record.h"
#include "types/json_text.h"
#include "records_test_app.h"

namespace orvell {
namespace {

using records_test::RecordsAppTest;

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

TEST_F(RecordModelTest, IdIsAlwaysThePrimaryKey) {
  RecordPtr record = Record::New(posts_);
  record->Set("id", 5);
  EXPECT_EQ(record->id(), "5");
  record->SetRaw("title", std::string("x"));
  EXPECT_EQ(std::get<std::string>(record->Get("id")), "5");
  EXPECT_TRUE(record->IsNew());
}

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

  record->Unhide({"secret"}).Hide({"collectionName", "expand"});
  record->SetExpand({{"x", Record::New(posts_)}});
  exported = record->PublicExport();
  EXPECT_TRUE(exported.contains("secret"));
  EXPECT_FALSE(exported.contains("collectionName"));
  EXPECT_FALSE(exported.contains("expand"));
}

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

  RecordPtr nested_new = make("a");
  nested_new->SetExpand({{"deep", make("z")}});
  owner->MergeExpand({{"many", std::vector<RecordPtr>{nested_new}}});
  EXPECT_EQ(owner->ExpandedAll("many")[0]->ExpandedOne("deep")->id(), "z") << "same ids merge recursively";
}

TEST_F(RecordModelTest, ReplaceModifiersFoldsModifierKeys) {
  RecordPtr record = Record::New(posts_);
  auto replaced = record->ReplaceModifiers(boost::json::parse(R"({"n+":2,"n":1,"other":3})").as_object());
  EXPECT_EQ(WriteJson(replaced), R"({"n":3,"other":3})");
  EXPECT_EQ(record->GetFloat("n"), 0) << "the record itself is unchanged";
}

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
