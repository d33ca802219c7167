// How attribute values are stored: errors, validation error maps and maps
// of values turned into plain JSON.

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "logs/attr_json.h"
#include "types/json_text.h"
#include "validation/errors.h"

namespace orvell::logs {
namespace {

// Holds one plain field error and one map nested under "emails", so storing it has to descend a
// level. The messages start in lower case and have no full stop.
validation::Errors FieldErrors() {
  validation::Errors errors;
  errors.Set("title", validation::FieldError{"validation_required", "cannot be blank", {}});
  validation::Errors nested;
  nested.Set("0", validation::FieldError{"validation_is_email", "must be a valid email address", {}});
  errors.Set("emails", std::move(nested));
  return errors;
}

// Gives the stored form as text, so a case can be compared with one string. The expected strings
// list their keys in sorted order, whatever order the input had.
std::string Stored(const Value& value) { return WriteJson(NormalizeLogAttrValue(value)); }

TEST(AttrJsonTest, NormalisesValuesForStorage) {
  struct Case {
    const char* name;
    Value value;
    const char* json;
  };
  // The unsigned case is 2^64 - 1, which a signed 64-bit number cannot hold. The field messages
  // come out as sentences: "cannot be blank" is stored as "Cannot be blank."
  const std::vector<Case> cases = {
      {"no value", Value(), "null"},
      {"text", Value("x"), R"("x")"},
      {"unsigned", Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"json object", Value(boost::json::object{{"k", 1}}), R"({"k":1})"},
      {"date", Value(DateTime::FromUnix(0)), R"("1970-01-01 00:00:00.000Z")"},
      {"plain error", Value(Error("open file: no such file")), R"("open file: no such file")"},
      {"validation map", Value(FieldErrors()),
       R"({"emails":{"0":"Must be a valid email address."},"title":"Cannot be blank."})"},
      {"error carrying a validation map",
       Value(validation::ToError(FieldErrors())),
       R"({"data":{"emails":{"0":"Must be a valid email address."},"title":"Cannot be blank."},)"
       R"("raw":{"emails":{"0":"Must be a valid email address."},"title":"Cannot be blank."}})"},
      {"map of values with errors",
       Value::Map({{"err", Error("boom")}, {"n", 1}, {"inner", Value::Map({{"e", Error("deep")}})}}),
       R"({"err":"boom","inner":{"e":"deep"},"n":1})"},
      {"lazy error", Value::Lazy([] { return Value(Error("late")); }), R"("late")"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(Stored(c.value), c.json) << c.name;
}

TEST(AttrJsonTest, WrappedValidationErrorKeepsFieldMessagesAndTheWholeText) {
  Error wrapped = validation::ToError(FieldErrors()).Wrap("failed to save record");
  auto stored = NormalizeLogAttrValue(Value(wrapped));
  // Must stop the test on failure, because get_object below requires an object.
  ASSERT_TRUE(stored.is_object());
  const auto& object = stored.get_object();
  EXPECT_EQ(WriteJson(object.at("data")),
            R"({"emails":{"0":"Must be a valid email address."},"title":"Cannot be blank."})");
  // In the unwrapped case of the table above, "raw" is the same object as "data". Once wrapped, it
  // is a string, so the added text is not lost.
  ASSERT_TRUE(object.at("raw").is_string());
  EXPECT_EQ(std::string(object.at("raw").get_string()), wrapped.message());
  EXPECT_TRUE(std::string(object.at("raw").get_string()).starts_with("failed to save record: "));
}

TEST(AttrJsonTest, ResolveAttrsKeepsTheLastOfEachKey) {
  // Three attributes but two keys: "a" is first 1, then "two", and the later value stays.
  auto map = ResolveAttrs({{"a", 1}, {"b", Error("x")}, {"a", "two"}});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(WriteJson(map.at("a")), R"("two")");
  EXPECT_EQ(WriteJson(map.at("b")), R"("x")");

  // Out of order, a key given three times, and a skipped group that must not
  // replace the earlier value of its key.
  auto mixed = ResolveAttrs({{"z", 1}, {"m", 2}, {"a", 3}, {"m", 4}, {"m", 5}, {"", nullptr}, Group("z", {})});
  std::string keys;
  // Joining the pairs in iteration order checks the order of the keys together with their values.
  for (const auto& [key, value] : mixed) keys += key + "=" + WriteJson(value) + " ";
  EXPECT_EQ(keys, "a=3 m=5 z=1 ");

  // Already in key order, with a repeated key: the last one still wins.
  auto sorted = ResolveAttrs({{"a", 1}, {"b", 2}, {"b", 3}, {"c", 4}});
  keys.clear();
  for (const auto& [key, value] : sorted) keys += key + "=" + WriteJson(value) + " ";
  EXPECT_EQ(keys, "a=1 b=3 c=4 ");
}

}  // namespace
}  // namespace orvell::logs
