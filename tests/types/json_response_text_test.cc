/*
 * Tests the functions that append JSON strings, member names, numbers and values straight to an
 * output string. String cases move a special sequence through a plain text so that it meets both
 * block and tail handling. Number cases compare fixed examples, then thousands of generated
 * fractions, with the standard library's shortest form. The random generator has a fixed seed, so
 * a failure can be repeated.
 */
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "types/json_response_text.h"
#include "types/json_text.h"

namespace orvell {
namespace {

// Each special byte or sequence lands at every offset of a plain text, so it
// is met in the first and a later sixteen-byte block as well as by the tail loop.
TEST(JsonResponseTextTest, EscapesEverySpecialAtEveryOffset) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"\"", "\\\""},          {"\\", "\\\\"},         {"<", "\\u003c"},       {">", "\\u003e"},
      {"&", "\\u0026"},        {"\n", "\\n"},          {"\r", "\\r"},          {"\t", "\\t"},
      {"\x01", "\\u0001"},     {"\x1f", "\\u001f"},    {"\x7f", "\x7f"},       {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\\u2028"}, {"\xff", "\\ufffd"}, {"\xc3", "\\ufffd"},   {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // The text has 41 characters: two blocks of sixteen and a tail of nine.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDE";
  for (const auto& c : cases) {
    // The end position is included. A three-byte sequence at offset 15 covers bytes 15 to 17 and
    // so crosses the first block border.
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string out;
      AppendJsonString(out, plain.substr(0, at) + c.raw + plain.substr(at));
      EXPECT_EQ(out, "\"" + plain.substr(0, at) + c.escaped + plain.substr(at) + "\"") << c.escaped << " at " << at;
    }
  }
}

// The writers append after what the text already holds.
TEST(JsonResponseTextTest, AppendsAfterExistingText) {
  std::string out = "{";
  // The last argument marks the first member, which gets no comma before it. The writer cannot
  // tell this from the text, so the caller must say it.
  AppendJsonMemberName(out, "title", true);
  AppendJsonString(out, "plain text");
  AppendJsonMemberName(out, "", false);
  AppendJsonString(out, "");
  AppendJsonMemberName(out, "a<b", false);
  AppendJsonString(out, "x\"y");
  out += '}';
  EXPECT_EQ(out, R"({"title":"plain text","":"","a\u003cb":"x\"y"})");
}

TEST(JsonResponseTextTest, NumberForms) {
  struct Case {
    double number;
    std::string text;
  };
  // Exponents appear at 1e-7 and 1e21, while 1e20 is written out in full. Negative zero keeps its
  // sign. The literal -9007199254740993 has no exact double and rounds to the even neighbour
  // ending in 992.
  const Case cases[] = {
      {0, "0"},        {-0.0, "-0"},     {500, "500"},   {-3, "-3"},
      {0.5, "0.5"},    {-1.25, "-1.25"}, {1e-7, "1e-7"}, {1e21, "1e+21"},
      {1e20, "100000000000000000000"},   {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"}, {-9007199254740993.0, "-9007199254740992"},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    AppendJsonNumber(out, c.number);
    EXPECT_EQ(out, "[" + c.text) << c.text;
  }
}

// Fractions with few decimals take a shortcut; it must print what the
// general shortest form prints, for them and for their neighbours.
TEST(JsonResponseTextTest, FractionsPrintTheirShortestForm) {
  auto general = [](double number) {
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double,
    // which makes it the reference here.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed).ptr);
  };
  std::mt19937_64 random(7);
  std::vector<double> numbers = {0.1, 0.3, -0.000001, 0.000001, 999999999.999999, 1e9 - 0.5, 0.250078, 12.5};
  for (int i = 0; i < 20000; ++i) {
    // The value stays below 10^15 millionths, and the shift by 0 to 47 bits spreads the cases over
    // large and small sizes.
    int64_t micros = static_cast<int64_t>(random() % 1000000000000000ULL) >> (random() % 48);
    // A multiple of 1000000 would give a whole number, so it is moved by one millionth; 0 becomes
    // 1.
    if (micros % 1000000 == 0) ++micros;
    double number = static_cast<double>(micros) / 1e6 * (i % 2 ? 1 : -1);
    numbers.push_back(number);
    // Adjacent doubles differ in the last bit and usually need far more digits. A shortcut that
    // rounded them to six decimals would print a different number.
    numbers.push_back(std::nextafter(number, 0.0));
    numbers.push_back(std::nextafter(number, 1e300));
  }
  for (double number : numbers) {
    // Below 1e-6 the writer uses an exponent, which the fixed reference does not, and whole
    // numbers are no fractions.
    if (std::fabs(number) < 1e-6 || number == std::trunc(number)) continue;
    std::string out;
    AppendJsonNumber(out, number);
    ASSERT_EQ(out, general(number)) << std::hexfloat << number;
  }
}

TEST(JsonResponseTextTest, ValuesKeepMemberOrderAndNumberForms) {
  std::string out;
  AppendJsonValue(out, boost::json::parse(R"({"z":[1,-2,0.5,1e21,1e-7,true,null],"a":{"y":"<"}})"));
  // The member "z" stays ahead of "a": this writer does not sort keys.
  EXPECT_EQ(out, R"({"z":[1,-2,0.5,1e+21,1e-7,true,null],"a":{"y":"\u003c"}})");
}

}  // namespace
}  // namespace orvell
