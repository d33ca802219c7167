// Field types with hashing, interceptors or database lookups.
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collections/fields/autodate_field.h"
#include "collections/fields/password_field.h"
#include "collections/fields/relation_field.h"
#include "test_app.h"

namespace orvell::collections {
namespace {

using test_support::FakeRecord;
using test_support::TempDir;
using test_support::TestSchemaApp;
namespace json = boost::json;

// Serves as the action that Intercept wraps: it succeeds and changes nothing, so a change in the
// record comes from the field.
Result<void> Proceed() { return {}; }

class SpecialFieldsTest : public ::testing::Test {
 protected:
  // An empty code means that the value passed.
  std::string Code(const Field& field, const RecordAccess& record) {
    auto check = field.ValidateValue(Context(), app_, record);
    return check ? check->code : "";
  }

  TempDir dir_;
  // Each test gets its own fixture object, so the databases start empty every time.
  TestSchemaApp app_{dir_};
  Collection collection_ = NewBaseCollection("posts");
};

TEST_F(SpecialFieldsTest, PasswordHashesAndForgetsThePlainText) {
  PasswordField field;
  field.set_name("password");
  // Cost 4 is the lowest that bcrypt allows and keeps the tests fast, since each step up doubles
  // the work.
  field.cost = 4;
  field.required = true;
  FakeRecord record(collection_);
  // The setter hashes at once, so both the plain text and the hash can be read back before
  // anything is saved.
  field.FindSetter("password")(record, json::value("secret123"));

  auto plain = field.FindGetter("password")(record);
  // Kept as a copy, so the later checks can show that dropping the plain text leaves this same
  // hash in place.
  auto hash = std::get<std::string>(field.FindGetter("password:hash")(record));
  EXPECT_EQ(plain, FieldValue(std::string("secret123")));
  EXPECT_TRUE(hash.starts_with("$2"));
  EXPECT_EQ(*field.DriverValue(record), DbValue(hash));
  EXPECT_TRUE(PasswordMatches(PasswordField::ValueOf(record.GetRaw("password")), "secret123"));
  EXPECT_FALSE(PasswordMatches(PasswordField::ValueOf(record.GetRaw("password")), "secret124"));
  EXPECT_EQ(Code(field, record), "");

  // After a successful create the plain text is cleared from the record, while the hash stays.
  ASSERT_TRUE(field.Intercept(Context(), app_, record, "afterCreate", Proceed));
  EXPECT_EQ(field.FindGetter("password")(record), FieldValue(std::string()));
  EXPECT_EQ(field.FindGetter("password:hash")(record), FieldValue(hash));

  // Loading from the database keeps only the hash; a "$2" text reads as one.
  auto loaded = field.PrepareValue(record, json::value(hash));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(std::get<PasswordValue>(*loaded).hash, hash);
  EXPECT_EQ(PasswordField::ValueOf(FieldValue(hash)).hash, hash);
  // Text that does not begin like a bcrypt hash is not taken for one, and the hash stays empty.
  EXPECT_EQ(PasswordField::ValueOf(FieldValue(std::string("plain"))).hash, "");

  // An empty password clears the earlier hash too, so the required check fails and does not pass
  // on the old value.
  field.FindSetter("password")(record, json::value(""));
  EXPECT_EQ(field.FindGetter("password:hash")(record), FieldValue(std::string()));
  EXPECT_EQ(Code(field, record), "validation_required");
  EXPECT_FALSE(field.FindSetter("password+"));
}

TEST_F(SpecialFieldsTest, PasswordLengthAndPattern) {
  PasswordField field;
  field.set_name("password");
  field.cost = 4;
  // The message is compared only when a check fails, so passing rows leave it empty.
  struct Case {
    std::string plain;
    int64_t min;
    int64_t max;
    const char* pattern;
    const char* code;
    const char* message;
  };
  // A max of 0 means 71 characters: 71 pass and 72 do not. The pattern is searched for anywhere in
  // the text, so "\\d" accepts "abc1ef" for its single digit, and only anchors make it cover the
  // whole password.
  const Case cases[] = {
      {std::string(71, 'a'), 0, 0, "", "", ""},
      {std::string(72, 'a'), 0, 0, "", "validation_max_text_constraint", "Must be less than 71 character(s)"},
      {"abc", 8, 0, "", "validation_min_text_constraint", "Must be at least 8 character(s)"},
      {"abcdefghijk", 0, 10, "", "validation_max_text_constraint", "Must be less than 10 character(s)"},
      {"abcdef", 0, 0, "\\d", "validation_invalid_format", "Invalid value format"},
      {"abc1ef", 0, 0, "\\d", "", ""},
      // The same field with another pattern checks against the new one.
      {"abc1ef", 0, 0, "^[a-z]+$", "validation_invalid_format", "Invalid value format"},
  };
  for (const auto& c : cases) {
    // The field object is shared by all rows, so each row must set all three options, while the
    // record is new each time.
    field.min = c.min;
    field.max = c.max;
    field.pattern = c.pattern;
    FakeRecord record(collection_);
    field.FindSetter("password")(record, json::value(c.plain));
    auto check = field.ValidateValue(Context(), app_, record);
    EXPECT_EQ(check ? check->code : "", c.code) << c.plain;
    if (check) {
      EXPECT_EQ(check->Rendered(), c.message);
    }
  }

  // A password bcrypt cannot take is refused at validation and at write time.
  FakeRecord record(collection_);
  // The explicit length 3 keeps the zero byte and the "b"; built from the literal alone, the
  // string would end after "a".
  field.FindSetter("password")(record, json::value(std::string("a\0b", 3)));
  EXPECT_EQ(Code(field, record), "validation_invalid_value");
  // No hash could be made for this password, so there is nothing to write and the call fails
  // instead of storing an empty value.
  EXPECT_FALSE(field.DriverValue(record));
  // 71 code points of two bytes each exceed what bcrypt reads.
  std::string wide;
  for (int i = 0; i < 71; ++i) wide += "\xc3\xa9";
  // The text is 142 bytes, beyond the 72 that bcrypt uses, though its 71 characters meet the
  // length limit. The pattern of the last table row is still set and does not match either, so the
  // code also shows that this check comes before the pattern.
  field.FindSetter("password")(record, json::value(wide));
  EXPECT_EQ(Code(field, record), "validation_invalid_value");
  // Written past the setter, so the record holds a plain string and not a PasswordValue.
  record.SetRaw("password", std::string("not a password value"));
  EXPECT_EQ(Code(field, record), "validation_unsupported_value_type");
}

TEST_F(SpecialFieldsTest, PasswordDefaultCostIsTen) {
  PasswordField field;
  field.set_name("password");
  FakeRecord record(collection_);
  field.FindSetter("password")(record, json::value("secret123"));
  // A bcrypt hash starts with its variant and its cost, so the cost used can be read from the
  // text.
  EXPECT_TRUE(std::get<std::string>(field.FindGetter("password:hash")(record)).starts_with("$2b$10$"));
}

TEST_F(SpecialFieldsTest, AutodateRefreshesUntouchedValuesOnly) {
  // The two fields differ only in on_update, so a difference between them in the update step comes
  // from that option.
  AutodateField created;
  created.set_name("created");
  created.on_create = true;
  AutodateField updated;
  updated.set_name("updated");
  updated.on_create = true;
  updated.on_update = true;
  FakeRecord record(collection_);
  EXPECT_FALSE(created.FindSetter("created") == nullptr);
  // The setter exists but drops what it is given, so the record still has no value for the field.
  created.FindSetter("created")(record, json::value("2020-01-01 00:00:00.000Z"));
  EXPECT_EQ(record.GetRaw("created"), FieldValue());

  for (const auto* field : {&created, &updated})
    ASSERT_TRUE(field->Intercept(Context(), app_, record, "createExecute", Proceed));
  DateTime first = std::get<DateTime>(record.GetRaw("created"));
  EXPECT_FALSE(first.IsZero());
  record.MarkLoaded("r1");

  // An untouched value is refreshed on update, only by onUpdate fields.
  DateTime old = DateTime::FromUnix(1000);
  record.SetRaw("updated", old);
  // Equality between the current value and the one kept under this prefix is what marks a value as
  // untouched. Both are set to the same old date here, so the update may replace it.
  record.SetRaw(std::string(AutodateField::kLastKnownKeyPrefix) + "updated", old);
  for (const auto* field : {&created, &updated})
    ASSERT_TRUE(field->Intercept(Context(), app_, record, "updateExecute", Proceed));
  EXPECT_TRUE(std::get<DateTime>(record.GetRaw("updated")).After(old));
  // This field does not refresh on update, so the date from the create step stays.
  EXPECT_EQ(std::get<DateTime>(record.GetRaw("created")), first);

  // A value written through the raw setter stays as written.
  DateTime explicit_date = DateTime::FromUnix(2000);
  // This date differs from the remembered one, so it counts as written on purpose and the update
  // leaves it alone.
  record.SetRaw("updated", explicit_date);
  ASSERT_TRUE(updated.Intercept(Context(), app_, record, "updateExecute", Proceed));
  EXPECT_EQ(std::get<DateTime>(record.GetRaw("updated")), explicit_date);

  // A failed action remembers nothing.
  auto failed = updated.Intercept(Context(), app_, record, "updateExecute", [] { return Result<void>(Fail("boom")); });
  // The error of the wrapped action is passed on to the caller.
  EXPECT_FALSE(failed);
}

class RelationFieldTest : public SpecialFieldsTest {
 protected:
  // The field needs both parts: the cached collection to resolve collection_id, and a real table
  // of that name in which the related ids are looked up.
  void SetUp() override {
    users_ = NewBaseCollection("users");
    app_.Cache(users_);
    ASSERT_TRUE(app_.DB().NewQuery("CREATE TABLE users (id TEXT PRIMARY KEY NOT NULL)").Execute());
    for (const char* id : {"u1", "u2", "u3"})
      ASSERT_TRUE(app_.DB().NewQuery("INSERT INTO users (id) VALUES ({:id})").Bind({{"id", std::string(id)}}).Execute());
    field_.set_name("author");
    field_.collection_id = users_.id();
  }

  // Sets the raw value without the field's setter, so duplicates and wrong types reach the check
  // as they are.
  std::string CodeFor(const FieldValue& value) {
    FakeRecord record(collection_);
    record.SetRaw("author", value);
    return Code(field_, record);
  }

  Collection users_;
  RelationField field_;
};

TEST_F(RelationFieldTest, ValuesTable) {
  using List = std::vector<std::string>;
  EXPECT_EQ(CodeFor(std::string("u1")), "");
  EXPECT_EQ(CodeFor(List{"u1", "u2"}), "validation_too_many_values") << "maxSelect 0 means one";
  EXPECT_EQ(CodeFor(std::string("missing")), "validation_missing_rel_records");
  // An empty text means no relation, which passes as long as the field is not required.
  EXPECT_EQ(CodeFor(std::string("")), "");
  field_.max_select = 3;
  field_.min_select = 2;
  EXPECT_EQ(CodeFor(List{"u1", "u1", "u2"}), "") << "duplicates count once";
  // Only one distinct id remains, below the minimum of 2.
  EXPECT_EQ(CodeFor(List{"u1", "u1"}), "validation_not_enough_values");
  // "u4" does not exist either, but the count is checked first: four ids against a maximum of 3.
  EXPECT_EQ(CodeFor(List{"u1", "u2", "u3", "u4"}), "validation_too_many_values");
  EXPECT_EQ(CodeFor(List{"u1", "nope"}), "validation_missing_rel_records");
  field_.required = true;
  EXPECT_EQ(CodeFor(List{}), "validation_required");
  EXPECT_EQ(CodeFor(true), "validation_unsupported_value_type");
  // The two ids fit the limits and exist, so the unknown collection is the only cause left.
  field_.collection_id = "gone";
  EXPECT_EQ(CodeFor(List{"u1", "u2"}), "validation_missing_rel_collection");
}

TEST_F(RelationFieldTest, PreparesAndWritesLikeSelect) {
  FakeRecord record(collection_);
  // The field still allows one value, so the last id of the list is kept.
  EXPECT_EQ(*field_.PrepareValue(record, json::parse("[\"u1\",\"u2\"]")), FieldValue(std::string("u2")));
  field_.max_select = 2;
  EXPECT_TRUE(field_.IsMultiple());
  field_.FindSetter("author")(record, json::parse("\"u1\""));
  // "u1" is already held and is not added again, so the result is u1, u2 and fits the limit of 2.
  field_.FindSetter("author+")(record, json::parse("[\"u2\",\"u1\"]"));
  EXPECT_EQ(*field_.DriverValue(record), DbValue(std::string("[\"u1\",\"u2\"]")));
  field_.FindSetter("author-")(record, json::parse("\"u1\""));
  // A multiple field keeps a list even when one id is left.
  EXPECT_EQ(record.GetRaw("author"), FieldValue(std::vector<std::string>{"u2"}));
}

}  // namespace
}  // namespace orvell::collections
