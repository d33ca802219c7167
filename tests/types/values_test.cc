/*
 * Covers the conversions between stored values, JSON and plain C++ types. The cast tests turn JSON
 * and database values into text, numbers and booleans, with a default where nothing fits. The
 * other tests load points, raw JSON, arrays and maps through Scan and write them back through
 * String or ToDbValue. Scan results are asserted before the contents are looked at, and the
 * failure cases check messages or that the old contents remain.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "types/cast.h"
#include "types/geo_point.h"
#include "types/json_collections.h"
#include "types/json_raw.h"
#include "types/json_text.h"

namespace orvell {
namespace {

TEST(JsonText, WritesTheSystemForm) {
  auto value = boost::json::parse(R"({"b":[1,2.5,1e21,1e-7,0.000001,-0.0,100],"a":"<x>&\u2028","c":{"z":true,"y":null}})");
  // Keys come out sorted while array order is kept. The characters <, > and & and U+2028 are
  // escaped, and 0.000001 stays decimal although 1e-7 takes an exponent.
  EXPECT_EQ(WriteJson(value),
            R"({"a":"\u003cx\u003e\u0026\u2028","b":[1,2.5,1e+21,1e-7,0.000001,-0,100],"c":{"y":null,"z":true}})");
  // With kAsIs the members keep the order in which they were parsed.
  EXPECT_EQ(WriteJson(boost::json::parse(R"({"b":1,"a":2})"), JsonKeyOrder::kAsIs), R"({"b":1,"a":2})");
  // Empty maps, maps already in key order and unordered ones inside them.
  EXPECT_EQ(WriteJson(boost::json::parse(R"({"a":{},"b":[{}],"c":{"x":{"q":1,"p":2},"y":{}}})")),
            R"({"a":{},"b":[{}],"c":{"x":{"p":2,"q":1},"y":{}}})");
  EXPECT_EQ(WriteJson(boost::json::parse("{}"), JsonKeyOrder::kAsIs), "{}");
}

TEST(Cast, ToText) {
  EXPECT_EQ(ToText(boost::json::value(nullptr)), "");
  EXPECT_EQ(ToText(boost::json::value(true)), "true");
  EXPECT_EQ(ToText(boost::json::value(-12)), "-12");
  EXPECT_EQ(ToText(boost::json::value(0.1)), "0.1");
  // Plain text writes the number in full, whereas WriteJson gives 1e+21 for the same value.
  EXPECT_EQ(ToText(boost::json::value(1e21)), "1000000000000000000000");
  EXPECT_EQ(ToText(boost::json::value("abc")), "abc");
  EXPECT_EQ(ToText(DbValue(Blob{"bytes"})), "bytes");
  EXPECT_EQ(ToText(DbValue(2.5)), "2.5");
}

TEST(Cast, ToNumber) {
  EXPECT_EQ(ToNumber(boost::json::value("12.5")), 12.5);
  EXPECT_EQ(ToNumber(boost::json::value("+3")), 3);
  // The whole text must be a number: trailing letters or a leading space give 0, not the 12 that
  // could be read from it.
  EXPECT_EQ(ToNumber(boost::json::value("12abc")), 0);
  EXPECT_EQ(ToNumber(boost::json::value(" 12")), 0);
  EXPECT_EQ(ToNumber(boost::json::value(true)), 1);
  EXPECT_EQ(ToNumber(boost::json::value(false)), 0);
  EXPECT_EQ(ToNumber(DbValue(int64_t{7})), 7);
  EXPECT_EQ(ToNumber(DbValue(nullptr)), 0);
}

TEST(Cast, ToBool) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ToBool(std::string_view(text))) << text;
  // Only fixed spellings count as true, so the mixed case "tRUE" and the word "yes" are false.
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False", "", "yes", "tRUE"}) {
    EXPECT_FALSE(ToBool(std::string_view(text))) << text;
  }
  // For numbers the test is against zero, so negative values and fractions are true.
  EXPECT_TRUE(ToBool(boost::json::value(-2)));
  EXPECT_TRUE(ToBool(boost::json::value(0.5)));
  EXPECT_FALSE(ToBool(boost::json::value(0)));
  EXPECT_TRUE(ToBool(DbValue(int64_t{1})));
}

TEST(GeoPoint, Forms) {
  GeoPoint point{1.5, -2};
  // The longitude is written first, so this text is not in key order.
  EXPECT_EQ(point.String(), R"({"lon":1.5,"lat":-2})");
  EXPECT_EQ(std::get<std::string>(point.ToDbValue()), R"({"lon":1.5,"lat":-2})");
  EXPECT_EQ(point.AsMap().at("lat"), -2);
}

TEST(GeoPoint, ScanKeepsAbsentKeys) {
  GeoPoint point{3, 4};
  // Scan changes only the keys it finds: the latitude becomes 5, the longitude stays 3 and "other"
  // is ignored.
  ASSERT_TRUE(point.Scan(std::string(R"({"lat":5,"other":"x"})")));
  EXPECT_EQ(point, (GeoPoint{3, 5}));
  // Null and empty text succeed without resetting the point, unlike the collections below, which
  // are emptied.
  ASSERT_TRUE(point.Scan(nullptr));
  ASSERT_TRUE(point.Scan(std::string()));
  EXPECT_EQ(point, (GeoPoint{3, 5}));
  ASSERT_TRUE(point.ScanJson(boost::json::parse(R"({"lon":-1})")));
  EXPECT_EQ(point, (GeoPoint{-1, 5}));
}

TEST(GeoPoint, ScanFailuresNameTheValue) {
  GeoPoint point{3, 4};
  auto failed = point.Scan(std::string("not json"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("[GeoPoint] unable to scan value not json: ")) << failed.error().message();
  EXPECT_FALSE(point.Scan(std::string(R"({"lon":"x"})")));
  EXPECT_FALSE(point.Scan(int64_t{5}));
  // After three failed scans the point still holds its old values, so nothing is written before
  // the input has been accepted.
  EXPECT_EQ(point, (GeoPoint{3, 4}));
}

TEST(JsonRaw, NullAndBytes) {
  JsonRaw empty;
  EXPECT_EQ(empty.String(), "null");
  // An empty value prints as "null" but goes to the database as a real null, not as that text.
  EXPECT_TRUE(IsNull(empty.ToDbValue()));
  EXPECT_TRUE(JsonRaw::Scan(nullptr).empty());
  auto spaced = JsonRaw::Scan(std::string("  [1, 2]"));
  // The bytes are kept as given, including the leading spaces, and are not parsed and written
  // anew.
  EXPECT_EQ(spaced.String(), "  [1, 2]");
  EXPECT_EQ(std::get<std::string>(spaced.ToDbValue()), "  [1, 2]");
  // A value that is no text is turned into its JSON form first.
  EXPECT_EQ(JsonRaw::Scan(int64_t{5}).String(), "5");
  EXPECT_EQ(JsonRaw::FromJson(boost::json::value(nullptr)).String(), "null");
}

TEST(JsonCollections, EmptyForms) {
  EXPECT_EQ(JsonArray<int>().String(), "[]");
  EXPECT_EQ(JsonMap<int>().String(), "{}");
  JsonArray<std::string> array{{"x"}};
  // Null empties an array that held an item, and below, empty text does the same for a map.
  ASSERT_TRUE(array.Scan(nullptr));
  EXPECT_TRUE(array.items.empty());
  JsonMap<int> map;
  map.Set("a", 1);
  ASSERT_TRUE(map.Scan(std::string()));
  EXPECT_TRUE(map.entries.empty());
}

TEST(JsonCollections, RoundTrip) {
  JsonArray<std::string> array;
  ASSERT_TRUE(array.Scan(std::string(R"(["a","<b>"])")));
  EXPECT_EQ(array.items, (std::vector<std::string>{"a", "<b>"}));
  EXPECT_EQ(array.String(), R"(["a","\u003cb\u003e"])");

  JsonMap<double> map;
  ASSERT_TRUE(map.Scan(Blob{R"({"z":1,"a":2.5})"}));
  EXPECT_EQ(map.Get("a"), 2.5);
  // A missing key reads as 0, so Get alone cannot show whether it is present.
  EXPECT_EQ(map.Get("missing"), 0);
  map.Set("m", 3);
  // The map prints in key order, whatever the order of loading or setting: "m" lands between "a"
  // and "z".
  EXPECT_EQ(map.String(), R"({"a":2.5,"m":3,"z":1})");
}

TEST(JsonCollections, ForeignValuesFail) {
  JsonArray<int> array;
  auto failed = array.Scan(int64_t{5});
  ASSERT_FALSE(failed);
  // The message shows the refused value in quotes, as text, although it was an integer.
  EXPECT_EQ(failed.error().message(), "failed to unmarshal JSONArray value: \"5\"");
  JsonMap<int> map;
  auto map_failed = map.Scan(int64_t{5});
  ASSERT_FALSE(map_failed);
  EXPECT_EQ(map_failed.error().message(), "failed to unmarshal JSONMap[T] value: \"5\"");
  EXPECT_FALSE(array.Scan(std::string("{")));
  // The JSON is valid here, but its item is a string and cannot become an int.
  EXPECT_FALSE(array.Scan(std::string(R"(["x"])")));
}

}  // namespace
}  // namespace orvell
