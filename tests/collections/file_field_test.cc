// The file field: its options, the stored-name value forms and setters, and
// the checks of a record's value that need no file storage.
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collections/field_registry.h"
#include "collections/fields/file_field.h"
#include "collections/fields_list.h"
#include "test_app.h"

namespace orvell::collections {
namespace {

using test_support::FakeRecord;
using test_support::TempDir;
using test_support::TestSchemaApp;
namespace json = boost::json;
using Names = std::vector<std::string>;

// The name "docs" is the key under which the tests below set and read record values. A max_select
// of 0 gives a single-file field, the same as 1.
FileField NewFileField(int64_t max_select = 0) {
  FileField field;
  field.set_id("file1");
  field.set_name("docs");
  field.max_select = max_select;
  return field;
}

class FileFieldTest : public ::testing::Test {
 protected:
  // The error codes of the settings check, "key.0" for list positions.
  std::map<std::string, std::string> SettingsCodes(const FileField& field) {
    // Flattens the error object into one level. An entry with a "code" is an error on the setting
    // itself. Otherwise its members are errors by list position, so a bad second thumb becomes
    // "thumbs.1".
    std::map<std::string, std::string> codes;
    for (const auto& entry : field.ValidateSettings(Context(), app_, collection_).ToJson()) {
      const auto& value = entry.value().as_object();
      if (const auto* code = value.if_contains("code")) {
        codes[std::string(entry.key())] = std::string(code->as_string());
        continue;
      }
      // Without a code of its own the entry is taken to hold nested errors, and at() throws if one
      // of those has no code, which fails the test.
      for (const auto& nested : value)
        codes[std::string(entry.key()) + "." + std::string(nested.key())] =
            std::string(nested.value().as_object().at("code").as_string());
    }
    return codes;
  }

  // Must stay before app_, which opens its database files inside this directory. Members are
  // destroyed in reverse, so the databases close first.
  TempDir dir_;
  TestSchemaApp app_{dir_};
  Collection collection_ = NewBaseCollection("posts");
};

TEST_F(FileFieldTest, SettingsTable) {
  // The errors map is compared as a whole, so an unexpected extra error fails a row just like an
  // absent one. An empty map means the settings are valid.
  struct Case {
    const char* label;
    std::function<void(FileField&)> configure;
    std::map<std::string, std::string> errors;
  };
  // The thumbs rows separate two checks. A text that is not width, "x", height and an optional t,
  // b or f fails the pattern, while "0x0" with or without a suffix matches it but is a forbidden
  // value. One zero side is allowed, so "0x1" at position 4 gives no error.
  const Case cases[] = {
      {"defaults", [](FileField&) {}, {}},
      {"all options", [](FileField& f) {
         f.max_select = 99;
         // The largest accepted value; the row for larger counts uses one more and fails for both
         // settings.
         f.max_size = 9007199254740991;
         f.mime_types = {"image/png"};
         f.thumbs = {"100x100", "0x50", "50x0t", "10x20b", "1x1f"};
         f.is_protected = true;
         f.required = true;
       }, {}},
      {"negative counts", [](FileField& f) {
         f.max_select = -1;
         f.max_size = -5;
       }, {{"maxSelect", "validation_min_greater_equal_than_required"},
           {"maxSize", "validation_min_greater_equal_than_required"}}},
      {"above 2^53 - 1", [](FileField& f) {
         f.max_select = 9007199254740992;
         f.max_size = 9007199254740992;
       }, {{"maxSelect", "validation_max_less_equal_than_required"},
           {"maxSize", "validation_max_less_equal_than_required"}}},
      {"bad thumbs", [](FileField& f) { f.thumbs = {"100x100", "100", "x100", "10x10a", "10x10tt", " 1x1", "axb"}; },
       {{"thumbs.1", "validation_match_invalid"}, {"thumbs.2", "validation_match_invalid"},
        {"thumbs.3", "validation_match_invalid"}, {"thumbs.4", "validation_match_invalid"},
        {"thumbs.5", "validation_match_invalid"}, {"thumbs.6", "validation_match_invalid"}}},
      {"zero thumbs", [](FileField& f) { f.thumbs = {"0x0", "0x0t", "0x0b", "0x0f", "0x1"}; },
       {{"thumbs.0", "validation_not_in_invalid"}, {"thumbs.1", "validation_not_in_invalid"},
        {"thumbs.2", "validation_not_in_invalid"}, {"thumbs.3", "validation_not_in_invalid"}}},
      {"common members too", [](FileField& f) { f.set_name("expand"); }, {{"name", "validation_not_in_invalid"}}},
  };
  for (const auto& c : cases) {
    // A new field for each row keeps options set by one row out of the next.
    FileField field = NewFileField();
    c.configure(field);
    EXPECT_EQ(SettingsCodes(field), c.errors) << c.label;
  }
}

TEST_F(FileFieldTest, JsonFormAndColumn) {
  auto field = BuiltinFieldRegistry().Create("file");
  ASSERT_TRUE(field);
  auto parsed = FieldFromJson(json::parse(R"({"type":"file","id":"f1","name":"docs","maxSelect":3,
      "maxSize":100,"mimeTypes":["image/png"],"thumbs":["10x10"],"protected":true,"required":true,"help":"h"})"));
  ASSERT_TRUE(parsed);
  const auto& file = dynamic_cast<const FileField&>(**parsed);
  EXPECT_EQ(file.max_select, 3);
  EXPECT_EQ(file.max_size, 100);
  EXPECT_EQ(file.mime_types, Names{"image/png"});
  EXPECT_EQ(file.thumbs, Names{"10x10"});
  EXPECT_TRUE(file.is_protected);
  EXPECT_TRUE(file.required);
  // Serialising the parsed field must give back every option, with members in alphabetical order
  // and the ones absent from the input, such as hidden, filled with false.
  EXPECT_EQ(json::serialize(FieldToJson(file)),
            R"({"help":"h","hidden":false,"id":"f1","maxSelect":3,"maxSize":100,"mimeTypes":["image/png"],)"
            R"("name":"docs","presentable":false,"protected":true,"required":true,"system":false,)"
            R"("thumbs":["10x10"],"type":"file"})");
  // A plain string where thumbs needs an array fails the whole decode; it is not wrapped into a
  // list.
  EXPECT_FALSE(FieldFromJson(json::parse(R"({"type":"file","name":"docs","thumbs":"10x10"})")));

  // The last member is the expected body size: the number of files allowed times the size allowed
  // for each.
  struct Case {
    int64_t max_select;
    int64_t max_size;
    bool multiple;
    const char* column;
    int64_t body;
  };
  // A max_size of zero or less falls back to 5242880 bytes, which is 5 * 1024 * 1024. A max_select
  // of 1 or less counts as one file, so -4 with size 7 gives 7, while 2 files of 10 give 20.
  for (const Case& c : {Case{0, 0, false, "TEXT DEFAULT '' NOT NULL", 5242880},
                        Case{1, -3, false, "TEXT DEFAULT '' NOT NULL", 5242880},
                        Case{2, 10, true, "JSON DEFAULT '[]' NOT NULL", 20},
                        Case{-4, 7, false, "TEXT DEFAULT '' NOT NULL", 7}}) {
    FileField f = NewFileField(c.max_select);
    f.max_size = c.max_size;
    EXPECT_EQ(f.IsMultiple(), c.multiple) << c.max_select;
    EXPECT_EQ(f.ColumnType(), c.column) << c.max_select;
    EXPECT_EQ(f.CalculateMaxBodySize(), c.body) << c.max_select;
  }
}

TEST_F(FileFieldTest, ValueFormsAndSetters) {
  // Steps run in order on one record. The value is what the record then holds, and the column is
  // what would be written to the database.
  struct Case {
    bool multiple;
    std::vector<std::pair<std::string, std::string>> steps;  // setter key, raw JSON
    FieldValue value;
    DbValue column;
  };
  // A suffix "+" appends and a prefix "+" puts names in front, with the first occurrence kept:
  // "+docs" with c, a on a, b gives c, a, b. A single-file field builds the same list and keeps
  // its last name, so "docs+" with b on a gives b, but "+docs" with b on a gives a. Removing a
  // name that is not held, like x, has no effect.
  const Case cases[] = {
      // Plain values: names, JSON array texts, lists; de-duplicated in order.
      {true, {{"docs", R"("a.png")"}}, Names{"a.png"}, std::string(R"(["a.png"])")},
      {true, {{"docs", R"("[\"a.png\",\"b.png\",\"a.png\",\"\"]")"}}, Names{"a.png", "b.png"},
       std::string(R"(["a.png","b.png"])")},
      {true, {{"docs", R"(["b.png","a.png","b.png"])"}}, Names{"b.png", "a.png"}, std::string(R"(["b.png","a.png"])")},
      {true, {{"docs", "null"}}, Names{}, std::string("[]")},
      {true, {{"docs", R"("")"}}, Names{}, std::string("[]")},
      // A single-file field keeps the last name.
      {false, {{"docs", R"(["a.png","b.png","c.png"])"}}, std::string("c.png"), std::string("c.png")},
      {false, {{"docs", "[]"}}, std::string(), std::string()},
      // Modifiers work on names.
      {true, {{"docs", R"(["a","b"])"}, {"docs+", R"("c")"}}, Names{"a", "b", "c"}, std::string(R"(["a","b","c"])")},
      {true, {{"docs", R"(["a","b"])"}, {"+docs", R"(["c","a"])"}}, Names{"c", "a", "b"},
       std::string(R"(["c","a","b"])")},
      {true, {{"docs", R"(["a","b","c"])"}, {"docs-", R"(["a","c","x"])"}}, Names{"b"}, std::string(R"(["b"])")},
      {true, {{"docs", R"(["a","b"])"}, {"docs-", R"("b")"}, {"docs+", R"("b")"}}, Names{"a", "b"},
       std::string(R"(["a","b"])")},
      {false, {{"docs", R"("a")"}, {"docs+", R"("b")"}}, std::string("b"), std::string("b")},
      {false, {{"docs", R"("a")"}, {"+docs", R"("b")"}}, std::string("a"), std::string("a")},
      {false, {{"docs", R"("a")"}, {"docs-", R"(["a"])"}}, std::string(), std::string()},
  };
  for (const auto& c : cases) {
    // Any limit above 1 makes the field multiple; 5 is more than the names any row uses, so the
    // limit plays no part.
    FileField field = NewFileField(c.multiple ? 5 : 1);
    FakeRecord record(collection_);
    std::string label;
    for (const auto& [key, raw] : c.steps) {
      // Collects the steps so far, so a failed row can be told from the others by its output.
      label += key + "=" + raw + " ";
      auto setter = field.FindSetter(key);
      ASSERT_TRUE(setter) << key;
      setter(record, json::parse(raw));
    }
    EXPECT_EQ(record.GetRaw("docs"), c.value) << label;
    EXPECT_EQ(*field.DriverValue(record), c.column) << label;
    // The plain setter and loading a record normalise alike.
    if (c.steps.size() == 1) {
      // Holds for rows with one plain step only, because the result of a modifier depends on the
      // value set before it.
      EXPECT_EQ(*field.PrepareValue(record, json::parse(c.steps[0].second)), c.value) << label;
    }
  }

  FileField field = NewFileField(5);
  // A setter is found only for the exact name with at most one modifier. An unknown sign, a
  // shorter name and a sign on both ends all give an empty function.
  EXPECT_FALSE(field.FindSetter("docs*"));
  EXPECT_FALSE(field.FindSetter("doc+"));
  EXPECT_FALSE(field.FindSetter("+docs+"));
  // Column values read back: the JSON text of a multiple field, the name of a single one.
  FakeRecord record(collection_);
  // The stored JSON text becomes a list for a multiple field, while a single-file field takes the
  // column text as the name itself.
  EXPECT_EQ(*field.PrepareColumnValue(record, DbValue(std::string(R"(["a","b"])"))), FieldValue(Names{"a", "b"}));
  EXPECT_EQ(*NewFileField().PrepareColumnValue(record, DbValue(std::string("a.png"))),
            FieldValue(std::string("a.png")));
  // Nothing is unsaved while values hold stored names only.
  ASSERT_TRUE(field.FindGetter("docs:unsaved"));
  // The record has no value for "docs" here, and the getter still returns an empty list and not an
  // empty FieldValue.
  EXPECT_EQ(field.FindGetter("docs:unsaved")(record), FieldValue(Names{}));
  EXPECT_FALSE(field.FindGetter("docs"));
}

TEST_F(FileFieldTest, RecordValueChecks) {
  // The value check looks up the names already stored for a record, so the table needs the
  // collection's name and a column named after the field.
  ASSERT_TRUE(
      app_.DB().NewQuery("CREATE TABLE posts (id TEXT PRIMARY KEY, docs JSON DEFAULT '[]' NOT NULL)").Execute());
  ASSERT_TRUE(app_.DB().NewQuery(R"(INSERT INTO posts VALUES ('r1', '["a.png","b.png","c.png"]'))").Execute());

  // Turns a passing check into an empty code, so the table can compare plain strings.
  auto code = [&](const FileField& field, const RecordAccess& record) {
    auto check = field.ValidateValue(Context(), app_, record);
    return check ? check->code : std::string();
  };
  struct Case {
    const char* label;
    int64_t max_select;
    bool required;
    bool stored;  // the record is row "r1"
    FieldValue value;
    const char* code;
  };
  // Rows aim at one rule each. "Too many" uses three names that are all stored, so only the limit
  // of 2 can fail. A new record has no stored names, so "a.png" is invalid there although row r1
  // has it.
  const Case cases[] = {
      {"empty new record", 0, false, false, std::string(), ""},
      {"empty but required", 3, true, false, Names{}, "validation_required"},
      {"names the new record does not have", 3, false, false, Names{"a.png"}, "validation_invalid_file"},
      {"stored names", 3, false, true, Names{"c.png", "a.png"}, ""},
      {"one unknown name", 3, false, true, Names{"a.png", "x.png"}, "validation_invalid_file"},
      {"too many", 2, false, true, Names{"a.png", "b.png", "c.png"}, "validation_too_many_files"},
      {"single field, one stored name", 0, true, true, std::string("b.png"), ""},
      {"wrong value type", 3, false, true, FieldValue(1.5), "validation_unsupported_value_type"},
  };
  for (const auto& c : cases) {
    FileField field = NewFileField(c.max_select);
    field.required = c.required;
    FakeRecord record(collection_);
    // Called before the value is set, so the record's loaded values stay empty. The names a row
    // gets accepted can then come only from the database row.
    if (c.stored) record.MarkLoaded("r1");
    record.SetRaw("docs", c.value);
    EXPECT_EQ(code(field, record), c.code) << c.label;
  }

  // The stored row wins over the values the record was loaded with.
  FileField field = NewFileField(3);
  FakeRecord record(collection_);
  record.SetRaw("docs", Names{"old.png"});
  // Here the order is reversed: "old.png" becomes a loaded value, but row r1 does not list it, so
  // it is still refused.
  record.MarkLoaded("r1");
  EXPECT_EQ(code(field, record), "validation_invalid_file");
  // Without a stored row the loaded values count.
  record.MarkLoaded("missing");
  // No row has this key, so the check falls back to the loaded values, where "old.png" is present.
  EXPECT_EQ(code(field, record), "");

  FakeRecord fresh(collection_);
  // The record is new, so both names are unknown and both are reported.
  fresh.SetRaw("docs", Names{"x.png", std::string(300, 'n')});
  auto invalid = field.ValidateValue(Context(), app_, fresh);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->message, "Invalid new files: {{.invalidFiles}}.");
  // A reported name is cut to 250 characters, so the 300-character one comes back shortened.
  EXPECT_EQ(json::serialize(invalid->params.at("invalidFiles")),
            "[\"x.png\",\"" + std::string(250, 'n') + "\"]");
  FileField two = NewFileField(2);
  fresh.SetRaw("docs", Names{"x.png", "y.png", std::string(300, 'n')});
  // Marks the three names as loaded under a key without a row. They are all known then, which
  // leaves the count, 3 against 2, as the only thing to report.
  fresh.MarkLoaded("missing");
  auto too_many = two.ValidateValue(Context(), app_, fresh);
  ASSERT_TRUE(too_many);
  // Rendered fills the parameters into the message, unlike the message member compared above,
  // which keeps its placeholder.
  EXPECT_EQ(too_many->Rendered(), "The maximum allowed files is 2");
}

}  // namespace
}  // namespace orvell::collections
