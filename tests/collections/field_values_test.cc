/*
 * Checks what fields do with record values: turning JSON input or database columns into stored
 * values, validating them, applying modifier keys such as "tags+", and generating text. In the
 * table test, input usually goes through PrepareValue, is set raw on a fake record and is then
 * validated; values that JSON input cannot produce skip the first step. Later tests look at single
 * stages of that path, including the form written to the database. The last ones change a text
 * field's patterns between calls and use one field from several threads, because compiled patterns
 * must follow the current text and stand concurrent use.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collections/fields/autodate_field.h"
#include "collections/fields/bool_field.h"
#include "collections/fields/date_field.h"
#include "collections/fields/editor_field.h"
#include "collections/fields/email_field.h"
#include "collections/fields/geo_point_field.h"
#include "collections/fields/json_field.h"
#include "collections/fields/number_field.h"
#include "collections/fields/select_field.h"
#include "collections/fields/text_field.h"
#include "collections/fields/url_field.h"
#include "test_app.h"

namespace orvell::collections {
namespace {

using test_support::FakeRecord;
using test_support::TempDir;
using test_support::TestSchemaApp;
namespace json = boost::json;

// Returns a factory, so the table can hold fields of different types behind one signature and
// build each when its row runs.
template <class T>
std::function<std::unique_ptr<Field>()> Make(std::function<void(T&)> configure = nullptr) {
  // The configuration is captured by copy because the factory outlives this call. By-reference
  // capture would leave it pointing at a dead parameter.
  return [configure] {
    auto field = std::make_unique<T>();
    field->set_id("f1");
    field->set_name("f");
    if (configure) configure(*field);
    return std::unique_ptr<Field>(std::move(field));
  };
}

// One row of the table. When direct is set, raw is not read at all, which is why those rows can
// leave it empty although an empty text is not valid JSON.
struct ValueCase {
  const char* label;
  std::function<std::unique_ptr<Field>()> make;
  std::string raw;                    // JSON text handed to PrepareValue
  const char* code;                   // expected error code, "" when valid
  std::optional<FieldValue> direct = std::nullopt;  // set as is instead of preparing `raw`
};

class FieldValuesTest : public ::testing::Test {
 protected:
  // The error code of validating `input` with the field ("" when valid).
  std::string Validate(const Field& field, const FieldValue& value) {
    // A new record for each call keeps a value set for one row from reaching the next.
    FakeRecord record(collection_);
    record.SetRaw(field.name(), value);
    // A truthy result means an error was found. This is the opposite of PrepareValue's result
    // below, where truthy means success.
    auto check = field.ValidateValue(Context(), app_, record);
    return check ? check->code : "";
  }
  FieldValue Prepare(const Field& field, std::string_view raw) {
    FakeRecord record(collection_);
    // json::parse throws on malformed text, so raw must be valid JSON. Input that is a broken
    // document in itself has to be wrapped in a JSON string, as in "\"[1,\"".
    auto value = field.PrepareValue(record, json::parse(raw));
    EXPECT_TRUE(value) << raw;
    // EXPECT_TRUE records a failure but does not stop, so a default value is returned to avoid
    // dereferencing a failed result.
    return value ? *value : FieldValue();
  }

  TempDir dir_;
  TestSchemaApp app_{dir_};
  Collection collection_ = NewBaseCollection("posts");
};

TEST_F(FieldValuesTest, ValuesTable) {
  // Sits exactly on the length limit of a text field with no max set: 5000 characters pass, and
  // one more gives the max error.
  const std::string max_text(5000, 'x');
  std::string multibyte;
  // The result is 10000 bytes but 5000 code points. It would fail if the limit counted bytes.
  for (int i = 0; i < 5000; ++i) multibyte += "\xc3\xa9";  // "é", two bytes
  // Many rows sit on or next to a limit. For the size of JSON the quotes count, so "abcd" takes 6
  // bytes against a max_size of 5. A number of 0 counts as empty: it passes a min of 10 but fails
  // when the field is required. A domain entry with a port, "example.com:8080", matches only a URL
  // that carries that port.
  const ValueCase cases[] = {
      {"text plain", Make<TextField>(), "\"hello\"", ""},
      {"text number input", Make<TextField>(), "12", ""},
      {"text required empty", Make<TextField>([](auto& f) { f.required = true; }), "\"\"", "validation_required"},
      {"text 5000 code points", Make<TextField>(), json::serialize(json::string(max_text)), ""},
      {"text 5001 code points", Make<TextField>(), json::serialize(json::string(max_text + "y")),
       "validation_max_text_constraint"},
      {"text multi-byte counts once", Make<TextField>(), json::serialize(json::string(multibyte)), ""},
      {"text negative max disables", Make<TextField>([](auto& f) { f.max = -1; }),
       json::serialize(json::string(max_text + "y")), ""},
      {"text below min", Make<TextField>([](auto& f) { f.min = 3; }), "\"ab\"", "validation_min_text_constraint"},
      {"text empty skips min", Make<TextField>([](auto& f) { f.min = 3; }), "\"\"", ""},
      {"text pattern mismatch", Make<TextField>([](auto& f) { f.pattern = "^\\d+$"; }), "\"abc\"",
       "validation_invalid_format"},
      {"text wrong type", Make<TextField>(), "", "validation_unsupported_value_type", FieldValue(true)},

      {"number onlyInt 3", Make<NumberField>([](auto& f) { f.only_int = true; }), "3", ""},
      {"number onlyInt 3.0", Make<NumberField>([](auto& f) { f.only_int = true; }), "3.0", ""},
      {"number onlyInt 3.5", Make<NumberField>([](auto& f) { f.only_int = true; }), "3.5",
       "validation_only_int_constraint"},
      {"number zero ignores min", Make<NumberField>([](auto& f) { f.min = 10; }), "0", ""},
      {"number zero required", Make<NumberField>([](auto& f) { f.required = true; }), "0", "validation_required"},
      {"number below min", Make<NumberField>([](auto& f) { f.min = 10; }), "5", "validation_min_number_constraint"},
      {"number above max", Make<NumberField>([](auto& f) { f.max = 10; }), "\"11\"", "validation_max_number_constraint"},
      {"number text input", Make<NumberField>(), "\"abc\"", ""},
      {"number infinity", Make<NumberField>(), "", "validation_not_a_number",
       FieldValue(std::numeric_limits<double>::infinity())},
      {"number NaN", Make<NumberField>(), "", "validation_not_a_number", FieldValue(std::nan(""))},
      {"number wrong type", Make<NumberField>(), "", "validation_unsupported_value_type", FieldValue(std::string("1"))},

      {"bool true", Make<BoolField>([](auto& f) { f.required = true; }), "\"1\"", ""},
      {"bool required false", Make<BoolField>([](auto& f) { f.required = true; }), "false", "validation_required"},
      {"bool optional false", Make<BoolField>(), "\"f\"", ""},

      {"email valid", Make<EmailField>(), "\"a@b.co\"", ""},
      {"email invalid", Make<EmailField>(), "\"not-an-email\"", "validation_is_email"},
      {"email empty optional", Make<EmailField>(), "\"\"", ""},
      {"email empty required", Make<EmailField>([](auto& f) { f.required = true; }), "\"\"", "validation_required"},
      {"email only domain", Make<EmailField>([](auto& f) { f.only_domains = {"b.co"}; }), "\"a@c.co\"",
       "validation_email_domain_not_allowed"},
      {"email only domain match", Make<EmailField>([](auto& f) { f.only_domains = {"b.co"}; }), "\"a@b.co\"", ""},
      {"email except domain", Make<EmailField>([](auto& f) { f.except_domains = {"b.co"}; }), "\"a@b.co\"",
       "validation_email_domain_not_allowed"},

      {"url valid", Make<UrlField>(), "\"https://example.com/a?b=1\"", ""},
      {"url invalid", Make<UrlField>(), "\"example\"", "validation_invalid_url"},
      {"url host with port", Make<UrlField>([](auto& f) { f.only_domains = {"example.com:8080"}; }),
       "\"https://example.com:8080/x\"", ""},
      {"url host without port", Make<UrlField>([](auto& f) { f.only_domains = {"example.com:8080"}; }),
       "\"https://example.com/x\"", "validation_url_domain_not_allowed"},
      {"url except", Make<UrlField>([](auto& f) { f.except_domains = {"example.com"}; }),
       "\"https://user@example.com/\"", "validation_url_domain_not_allowed"},

      {"editor within size", Make<EditorField>([](auto& f) { f.max_size = 5; }), "\"12345\"", ""},
      {"editor too big", Make<EditorField>([](auto& f) { f.max_size = 5; }), "\"123456\"",
       "validation_content_size_limit"},
      {"editor required", Make<EditorField>([](auto& f) { f.required = true; }), "\"\"", "validation_required"},

      {"date valid", Make<DateField>(), "\"2024-01-01 10:00:00.000Z\"", ""},
      {"date unparsable is zero", Make<DateField>(), "\"abc\"", ""},
      {"date unparsable required", Make<DateField>([](auto& f) { f.required = true; }), "\"abc\"",
       "validation_required"},
      {"date before min", Make<DateField>([](auto& f) { f.min = *DateTime::Parse("2024-06-01 00:00:00.000Z"); }),
       "\"2024-01-01 00:00:00.000Z\"", "validation_min_greater_equal_than_required"},
      {"date after max", Make<DateField>([](auto& f) { f.max = *DateTime::Parse("2023-06-01 00:00:00.000Z"); }),
       "\"2024-01-01 00:00:00.000Z\"", "validation_max_less_equal_than_required"},

      {"json text", Make<JsonField>(), "\"abc\"", ""},
      {"json too big", Make<JsonField>([](auto& f) { f.max_size = 5; }), "\"abcd\"", "validation_json_size_limit"},
      {"json required empty string", Make<JsonField>([](auto& f) { f.required = true; }), "\"\"",
       "validation_required"},
      {"json required empty object", Make<JsonField>([](auto& f) { f.required = true; }), "{}", "validation_required"},
      {"json required null", Make<JsonField>([](auto& f) { f.required = true; }), "null", "validation_required"},
      {"json required array", Make<JsonField>([](auto& f) { f.required = true; }), "[1]", ""},
      {"json invalid", Make<JsonField>(), "", "validation_invalid_json", FieldValue(JsonRaw("{bad"))},

      {"geo valid", Make<GeoPointField>(), "{\"lon\":10,\"lat\":20}", ""},
      {"geo text input", Make<GeoPointField>(), "\"{\\\"lon\\\":1,\\\"lat\\\":2}\"", ""},
      {"geo latitude", Make<GeoPointField>(), "{\"lon\":10,\"lat\":91}", "validation_invalid_latitude"},
      {"geo longitude", Make<GeoPointField>(), "{\"lon\":-181,\"lat\":0}", "validation_invalid_longitude"},
      {"geo empty required", Make<GeoPointField>([](auto& f) { f.required = true; }), "null", "validation_required"},
      {"geo empty optional", Make<GeoPointField>(), "null", ""},

      {"select valid", Make<SelectField>([](auto& f) { f.values = {"a", "b"}; }), "\"a\"", ""},
      {"select unknown", Make<SelectField>([](auto& f) { f.values = {"a", "b"}; }), "\"c\"", "validation_invalid_value"},
      {"select single keeps last", Make<SelectField>([](auto& f) { f.values = {"a", "b"}; }), "[\"a\",\"b\"]", ""},
      {"select too many", Make<SelectField>([](auto& f) {
         // Three different values against a limit of 2. All of them are known, so the count is the
         // only possible error.
         f.values = {"a", "b", "c"};
         f.max_select = 2;
       }),
       "[\"a\",\"b\",\"c\"]", "validation_too_many_values"},
      {"select required empty", Make<SelectField>([](auto& f) {
         f.values = {"a"};
         f.required = true;
       }),
       "\"\"", "validation_required"},
      {"select multiple within limit", Make<SelectField>([](auto& f) {
         // The input has three entries, but preparation drops the repeated "a" and leaves {"a",
         // "c"}, within the limit of 3.
         f.values = {"a", "b", "c"};
         f.max_select = 3;
       }),
       "[\"a\",\"c\",\"a\"]", ""},
  };
  for (const auto& c : cases) {
    auto field = c.make();
    // The direct values are set unprepared because preparation would not let them through as they
    // are: infinity and NaN have no JSON form, and a boolean given to a text field would be
    // converted first.
    FieldValue value = c.direct ? *c.direct : Prepare(*field, c.raw);
    EXPECT_EQ(Validate(*field, value), c.code) << c.label;
  }
}

TEST_F(FieldValuesTest, ErrorsCarryTheirMessagesAndParams) {
  NumberField number;
  number.set_name("f");
  number.min = 10;
  // One record serves all three fields. Each is named "f", and each SetRaw replaces the value left
  // by the previous step.
  FakeRecord record(collection_);
  record.SetRaw("f", 5.0);
  auto check = number.ValidateValue(Context(), app_, record);
  ASSERT_TRUE(check);
  // The limit is a floating-point setting, yet it must be printed as 10, with no decimals.
  EXPECT_EQ(check->Rendered(), "Must be greater or equal than 10");

  SelectField select;
  select.set_name("f");
  select.values = {"a"};
  // A limit of 0 is treated as 1, as the message below shows. The list has two entries, so it is
  // too long; "z" is also not an allowed value, but the count is checked first.
  select.max_select = 0;
  record.SetRaw("f", std::vector<std::string>{"a", "z"});
  check = select.ValidateValue(Context(), app_, record);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->code, "validation_too_many_values");
  EXPECT_EQ(check->Rendered(), "Select no more than 1");
  // A single value is within the limit, so validation now gets as far as the unknown value and
  // puts it into the message.
  record.SetRaw("f", std::string("z"));
  check = select.ValidateValue(Context(), app_, record);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->Rendered(), "Invalid value z");

  EditorField editor;
  editor.set_name("f");
  // With no max_size set the limit is 5 * 1024 * 1024 = 5242880 bytes. The text below is one byte
  // longer, the smallest size that must fail.
  EXPECT_EQ(editor.CalculateMaxBodySize(), 5242880);
  record.SetRaw("f", std::string(5242881, 'x'));
  check = editor.ValidateValue(Context(), app_, record);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->Rendered(), "The maximum allowed content size is 5242880 bytes");
}

// Text that is itself valid JSON is stored as that JSON, so the string "[1,2]" becomes an array
// and "123" a number. Text that does not parse stays a JSON string with its quotes. "[1," and "-x"
// begin like an array and a number but do not parse, so guessing from the first character would
// not be enough.
TEST_F(FieldValuesTest, JsonInputsAreNormalised) {
  JsonField field;
  field.set_name("f");
  struct Case {
    const char* raw;
    const char* stored;
  };
  const Case cases[] = {
      {"\"abc\"", "\"abc\""},   {"\"123\"", "123"},         {"\"\"", "\"\""},         {"\"null\"", "null"},
      {"\"true\"", "true"},     {"\"[1,2]\"", "[1,2]"},     {"\"[1,\"", "\"[1,\""},   {"\"-x\"", "\"-x\""},
      {"{\"a\":1}", "{\"a\":1}"}, {"5", "5"},               {"null", "null"},
  };
  for (const auto& c : cases) {
    FieldValue value = Prepare(field, c.raw);
    // Has to stop the test, because std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<JsonRaw>(value)) << c.raw;
    EXPECT_EQ(std::get<JsonRaw>(value).bytes(), c.stored) << c.raw;
  }
}

// Fields that read stored columns directly must read them as the generic
// road does: the column as a JSON value, prepared like any input.
TEST_F(FieldValuesTest, ColumnValuesPrepareLikeTheirJsonForm) {
  // Builds the generic form of a column. The return type is spelled out because the branches
  // return different types, which a lambda could not deduce. A blob becomes a string of its bytes,
  // and null is what remains when no alternative matches.
  auto as_json = [](const DbValue& column) -> json::value {
    if (const auto* number = std::get_if<int64_t>(&column)) return *number;
    if (const auto* number = std::get_if<double>(&column)) return *number;
    if (const auto* text = std::get_if<std::string>(&column)) return json::string(*text);
    if (const auto* blob = std::get_if<Blob>(&column)) return json::string(blob->bytes);
    return nullptr;
  };
  // Covers null, whole and fractional numbers, text that is or is not a date, and a blob. Each is
  // given to every field type below, so a date text also reaches the number and bool fields: 10
  // columns by 5 fields make 50 comparisons.
  const std::vector<DbValue> columns = {nullptr,
                                        int64_t{0},
                                        int64_t{1700000000},
                                        2.5,
                                        std::string(""),
                                        std::string("2024-01-02 03:04:05.678Z"),
                                        std::string("2024-01-02"),
                                        std::string("not a date"),
                                        std::string("1"),
                                        Blob{"2024-01-02 03:04:05.000Z"}};
  const std::vector<std::function<std::unique_ptr<Field>()>> fields = {
      Make<TextField>(), Make<NumberField>(), Make<BoolField>(), Make<DateField>(), Make<AutodateField>()};
  FakeRecord record(collection_);
  for (const auto& make : fields) {
    auto field = make();
    for (const auto& column : columns) {
      auto direct = field->PrepareColumnValue(record, column);
      auto generic = field->PrepareValue(record, as_json(column));
      // Both results are dereferenced next, so a failed one must end the test here.
      ASSERT_TRUE(direct && generic);
      EXPECT_EQ(*direct, *generic) << field->Type() << " " << json::serialize(as_json(column));
    }
  }
}

TEST_F(FieldValuesTest, OnlyJsonAndGeoPointPreparationCanFail) {
  GeoPointField geo;
  geo.set_name("f");
  FakeRecord record(collection_);
  // This is a JSON string whose text looks like an object, not parsed JSON. The field tries to
  // read the text as a point, and broken text is an error instead of an empty point.
  EXPECT_FALSE(geo.PrepareValue(record, json::value("{bad")));
  EXPECT_EQ(*geo.PrepareValue(record, json::value("")), FieldValue(GeoPoint{}));
  auto partial = geo.PrepareValue(record, json::parse(R"({"lat":5,"other":1})"));
  ASSERT_TRUE(partial);
  // The missing "lon" stays 0 and the unknown key is ignored. GeoPoint takes longitude first, so
  // {0, 5} means latitude 5.
  EXPECT_EQ(*partial, FieldValue(GeoPoint{0, 5}));
}

TEST_F(FieldValuesTest, ListInputsBecomeUniqueLists) {
  SelectField single;
  single.set_name("f");
  // Copied before max_select is raised, so single keeps its default limit. That limit alone
  // decides whether the value is one string or a list.
  SelectField multiple = single;
  multiple.max_select = 5;
  // A single select given a list keeps the last entry.
  EXPECT_EQ(Prepare(single, "[\"a\",\"b\"]"), FieldValue(std::string("b")));
  EXPECT_EQ(Prepare(single, "[]"), FieldValue(std::string()));
  EXPECT_EQ(Prepare(multiple, "\"a\""), FieldValue(std::vector<std::string>{"a"}));
  // The input is a string holding a JSON array. It is parsed, the second "a" is dropped as a
  // duplicate and the empty entry is dropped too.
  EXPECT_EQ(Prepare(multiple, "\"[\\\"a\\\",\\\"a\\\",\\\"\\\"]\""), FieldValue(std::vector<std::string>{"a"}));
  // Text that starts like an array but does not parse is kept whole as one entry, not rejected.
  EXPECT_EQ(Prepare(multiple, "\"[not json\""), FieldValue(std::vector<std::string>{"[not json"}));
  // The number 1 becomes the text "1", and the order of first appearance is kept.
  EXPECT_EQ(Prepare(multiple, "[\"b\",1,\"b\",\"\"]"), FieldValue(std::vector<std::string>{"b", "1"}));
  EXPECT_EQ(Prepare(multiple, "null"), FieldValue(std::vector<std::string>{}));

  FakeRecord record(collection_);
  // Set raw, so the list skips preparation and still holds a duplicate when it is written out.
  record.SetRaw("f", std::vector<std::string>{"a", "b", "a"});
  EXPECT_EQ(*multiple.DriverValue(record), DbValue(std::string("[\"a\",\"b\"]")));
  // Duplicates go before the last entry is picked: {"a", "b", "a"} shrinks to {"a", "b"}, which
  // gives "b". Taking the last raw entry would give "a".
  EXPECT_EQ(*single.DriverValue(record), DbValue(std::string("b")));
  // The column type follows max_select as the value form does, so changing between single and
  // multiple changes how the column is stored.
  EXPECT_EQ(single.ColumnType(), "TEXT DEFAULT '' NOT NULL");
  EXPECT_EQ(multiple.ColumnType(), "JSON DEFAULT '[]' NOT NULL");
}

// A field offers setters by key: the plain name replaces the value, while a plus or minus sign
// changes the value already on the record. The steps therefore depend on order, and the list is
// reset before most of them.
TEST_F(FieldValuesTest, ModifierSetters) {
  FakeRecord record(collection_);
  SelectField tags;
  tags.set_name("tags");
  tags.max_select = 5;
  auto set = [&](const Field& field, std::string_view key, std::string_view raw) {
    auto setter = field.FindSetter(key);
    // Inside a lambda this returns from the lambda only. It prevents a call to an empty setter,
    // but the rest of the test still runs.
    ASSERT_TRUE(setter) << key;
    setter(record, json::parse(raw));
  };
  using List = std::vector<std::string>;
  set(tags, "tags", "[\"a\",\"b\"]");
  set(tags, "tags+", "\"c\"");
  EXPECT_EQ(record.GetRaw("tags"), FieldValue(List{"a", "b", "c"}));
  set(tags, "tags", "[\"a\",\"b\"]");
  set(tags, "+tags", "\"c\"");
  // A leading plus puts the new entry in front, a trailing one at the end.
  EXPECT_EQ(record.GetRaw("tags"), FieldValue(List{"c", "a", "b"}));
  set(tags, "tags", "[\"a\",\"b\"]");
  set(tags, "tags-", "[\"a\"]");
  EXPECT_EQ(record.GetRaw("tags"), FieldValue(List{"b"}));
  set(tags, "tags+", "[\"b\",\"d\"]");
  // The list was {"b"} after the removal above. Adding "b" and "d" brings in only "d", since "b"
  // is already there.
  EXPECT_EQ(record.GetRaw("tags"), FieldValue(List{"b", "d"}));
  // An unknown modifier gives an empty setter, which is how a caller can tell that the key does
  // not belong to the field.
  EXPECT_FALSE(tags.FindSetter("tags*"));

  SelectField single;
  single.set_name("one");
  set(single, "one", "\"a\"");
  set(single, "one+", "\"b\"");
  // Adding to a single select replaces its value: "a" and "b" are joined and the last one is kept.
  EXPECT_EQ(record.GetRaw("one"), FieldValue(std::string("b")));
  set(single, "one-", "\"b\"");
  EXPECT_EQ(record.GetRaw("one"), FieldValue(std::string()));

  NumberField count;
  count.set_name("count");
  set(count, "count", "\"5\"");
  set(count, "count+", "2.5");
  // The text "5" was stored as a number first, so this is the sum 5 + 2.5 and not joined text.
  EXPECT_EQ(record.GetRaw("count"), FieldValue(7.5));
  set(count, "count-", "10");
  // Carries on from 7.5: subtracting 10 gives -2.5, with no stop at zero.
  EXPECT_EQ(record.GetRaw("count"), FieldValue(-2.5));
  // Adding in front has no meaning for a number, so just the trailing forms exist.
  EXPECT_FALSE(count.FindSetter("+count"));
}

TEST_F(FieldValuesTest, TextAutogenerate) {
  TextField field;
  field.set_name("code");
  field.autogenerate_pattern = "[a-z]{5}";
  FakeRecord record(collection_);
  // Generation fills a value that is empty, so the field is set to an empty text before the hook
  // runs.
  record.SetRaw("code", std::string());
  // Intercept wraps the next step of the save. The lambda stands for that step and simply
  // succeeds, which leaves the field's own work as the only thing that can change the record.
  auto done = field.Intercept(Context(), app_, record, "create", [] { return Result<void>(); });
  ASSERT_TRUE(done);
  std::string value = std::get<std::string>(record.GetRaw("code"));
  EXPECT_EQ(value.size(), 5u);

  // A stored record keeps its value; the setter appends a fresh suffix.
  record.MarkLoaded("abc");
  // Emptied again on a record now marked as loaded, so the only difference from the first run is
  // that the record is no longer new.
  record.SetRaw("code", std::string());
  ASSERT_TRUE(field.Intercept(Context(), app_, record, "create", [] { return Result<void>(); }));
  EXPECT_EQ(record.GetRaw("code"), FieldValue(std::string()));
  field.FindSetter("code:autogenerate")(record, json::value("pre-"));
  value = std::get<std::string>(record.GetRaw("code"));
  // 4 characters of "pre-" plus 5 generated letters. The setter generates even on a loaded record,
  // unlike the create hook above.
  EXPECT_EQ(value.size(), 9u);
  EXPECT_EQ(value.substr(0, 4), "pre-");
}

// The pattern and the autogenerate pattern are compiled once per text: every
// row changes or keeps the text of one field, and the result must follow the
// field's current text.
TEST_F(FieldValuesTest, TextPatternsFollowTheCurrentText) {
  struct Case {
    const char* pattern;
    const char* value;
    const char* code;  // "" when valid
  };
  const Case cases[] = {
      {"^\\d+$", "123", ""},
      {"^\\d+$", "abc", "validation_invalid_format"},
      {"^[a-z]+$", "abc", ""},
      {"^[a-z]+$", "123", "validation_invalid_format"},
      {"b", "abc", ""},  // a partial match is enough
      {"(", "abc", "validation_invalid_format"},  // an invalid pattern matches nothing
      {"(", "(", "validation_invalid_format"},
      {"", "anything", ""},
      {"^\\d+$", "", ""},  // empty values skip the pattern
      {"^\\d+$", "42", ""},
  };
  // One field is used for all rows on purpose. A pattern still compiled from the row before would
  // give the wrong answer, and "^\\d+$" returns near the end, after other patterns have taken its
  // place.
  TextField field;
  field.set_name("f");
  for (const auto& c : cases) {
    field.pattern = c.pattern;
    auto check = field.ValidatePlainValue(c.value);
    EXPECT_EQ(check ? check->code : "", c.code) << c.pattern << " / " << c.value;
  }

  // A copy compiles its own text and leaves the original's alone.
  field.pattern = "^[a-z]+$";
  // Validating before the copy is made ensures that the original has already used its pattern when
  // it is cloned.
  ASSERT_FALSE(field.ValidatePlainValue("abc"));
  auto copy = field.Clone();
  auto& copied = dynamic_cast<TextField&>(*copy);
  EXPECT_FALSE(copied.ValidatePlainValue("abc"));
  copied.pattern = "^\\d+$";
  // The copy now accepts digits only, so "abc" must be an error here while the original, checked
  // next, still takes it.
  EXPECT_TRUE(copied.ValidatePlainValue("abc"));
  EXPECT_FALSE(field.ValidatePlainValue("abc"));
}

TEST_F(FieldValuesTest, TextAutogenerateFollowsTheCurrentPattern) {
  TextField field;
  field.set_name("code");
  // Runs the create hook on a new record each time, because a value generated earlier would no
  // longer be empty and would be kept. An error is passed on as a result so that the invalid
  // pattern can be examined by the caller.
  auto generate = [&]() -> Result<std::string> {
    FakeRecord record(collection_);
    record.SetRaw("code", std::string());
    auto done = field.Intercept(Context(), app_, record, "create", [] { return Result<void>(); });
    if (!done) return Fail(done.error());
    return std::get<std::string>(record.GetRaw("code"));
  };
  field.autogenerate_pattern = "[a-z]{5}";
  auto letters = generate();
  ASSERT_TRUE(letters) << letters.error().message();
  EXPECT_EQ(letters->size(), 5u);
  EXPECT_EQ(letters->find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << *letters;

  // Differs from the first pattern in both length and characters, so a result from the old one
  // would fail the size check and the digit check.
  field.autogenerate_pattern = "[0-9]{3}";
  auto digits = generate();
  ASSERT_TRUE(digits) << digits.error().message();
  EXPECT_EQ(digits->size(), 3u);
  EXPECT_EQ(digits->find_first_not_of("0123456789"), std::string::npos) << *digits;

  field.autogenerate_pattern = "(";
  auto failed = generate();
  ASSERT_FALSE(failed);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // parser's own detail after it open.
  EXPECT_EQ(failed.error().message().rfind("failed to autogenerate \"code\" value: invalid pattern", 0), 0u)
      << failed.error().message();
  // The setter appends nothing when the pattern cannot be parsed.
  FakeRecord record(collection_);
  field.FindSetter("code:autogenerate")(record, json::value("pre-"));
  EXPECT_EQ(record.GetRaw("code"), FieldValue(std::string("pre-")));
}

TEST_F(FieldValuesTest, TextPatternIsSharedByConcurrentValidations) {
  // Shared by all threads without a lock. Nothing validates before they start, so the first use of
  // each pattern may happen in several threads at once.
  TextField field;
  field.set_name("f");
  field.pattern = "^[a-z]+$";
  field.autogenerate_pattern = "[a-z]{8}";
  constexpr int kThreads = 4;
  // Each thread counts in its own slot, and the vector is never resized while they run, so no lock
  // is needed. Failures are counted here and asserted once at the end.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because all threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // "abc" must pass and "a1" must fail, so a wrong answer in either direction counts.
        if (field.ValidatePlainValue("abc") || !field.ValidatePlainValue("a1")) ++failures[t];
        json::value empty("");
        // Local to the round, so the field is the only object the threads share.
        FakeRecord record(collection_);
        field.FindSetter("f:autogenerate")(record, empty);
        // Ties the two patterns together: the generated letters must satisfy the validation
        // pattern.
        if (field.ValidatePlainValue(std::get<std::string>(record.GetRaw("f")))) ++failures[t];
      }
    });
  }
  // The counts may be read only after every thread has finished. Destroying a thread that is still
  // joinable would also end the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace orvell::collections
