/*
 * Pins the results of the validation rules: a Check is empty when the value passes and otherwise
 * carries an error code and a rendered message. CodeOf and TextOf flatten that result to a string,
 * with "ok" for a pass, so passing and failing cases share one comparison. Most cases sit on a
 * boundary, and the exact codes and texts are part of what is checked.
 */
#include "validation/rules.h"

#include <gtest/gtest.h>

namespace orvell::validation {
namespace {

std::string CodeOf(const Check& check) { return check ? check->code : "ok"; }
std::string TextOf(const Check& check) { return check ? check->Rendered() : "ok"; }

TEST(RulesTest, LengthCodesFollowTheBounds) {
  struct Case {
    std::string text;
    std::size_t min, max;
    std::string code, message;
  };
  // Zero works as an open bound, and the pair of bounds selects the code: 3 and 0 gives too_short,
  // 0 and 5 gives too_long, 3 and 3 gives the exact form, and 3 and 5 gives out_of_range. The
  // empty text passes although its length is below the minimum of 3.
  const Case cases[] = {
      {"", 3, 5, "ok", "ok"},
      {"abcd", 3, 5, "ok", "ok"},
      {"ab", 3, 5, "validation_length_out_of_range", "the length must be between 3 and 5"},
      {"abcdef", 0, 5, "validation_length_too_long", "the length must be no more than 5"},
      {"ab", 3, 0, "validation_length_too_short", "the length must be no less than 3"},
      {"ab", 3, 3, "validation_length_invalid", "the length must be exactly 3"},
  };
  for (const auto& c : cases) {
    auto check = Length(c.text, c.min, c.max);
    EXPECT_EQ(CodeOf(check), c.code) << c.text;
    EXPECT_EQ(TextOf(check), c.message) << c.text;
  }
  // Code points, not bytes.
  EXPECT_FALSE(RuneLength("\xC3\xA9\xC3\xA9\xC3\xA9", 0, 3));
  // The same text is 3 two-byte characters, so Length counts 6 bytes and exceeds the maximum of 3.
  EXPECT_TRUE(Length("\xC3\xA9\xC3\xA9\xC3\xA9", 0, 3));
}

TEST(RulesTest, ThresholdsAndRequired) {
  EXPECT_EQ(TextOf(Min(2, 10)), "must be no less than 10");
  EXPECT_EQ(TextOf(Max(12.5, 10.25)), "must be no greater than 10.25");
  // The third argument makes the bound strict: 10 against 10 fails here but passes without the
  // flag.
  EXPECT_EQ(CodeOf(Min(10, 10, true)), "validation_min_greater_than_required");
  EXPECT_EQ(CodeOf(Max(10, 10, true)), "validation_max_less_than_required");
  EXPECT_EQ(CodeOf(Min(10, 10)), "ok");
  EXPECT_EQ(CodeOf(Required(std::string_view(""))), "validation_required");
  EXPECT_EQ(CodeOf(Required(0.0)), "validation_required");
  EXPECT_EQ(CodeOf(Required(false)), "validation_required");
  EXPECT_EQ(CodeOf(RequiredList(0)), "validation_required");
  EXPECT_EQ(CodeOf(Empty(std::string_view("x"))), "validation_empty");
}

TEST(RulesTest, Formats) {
  struct Case {
    Check (*rule)(std::string_view);
    std::string text;
    bool valid;
  };
  // The empty address counts as valid, so this format check alone does not make a value mandatory.
  const Case cases[] = {
      {IsEmail, "a@example.com", true},      {IsEmail, "a.b+c@sub.example.io", true},
      {IsEmail, "no-at.example.com", false}, {IsEmail, "a@-bad.com", false},
      {IsEmail, "a@b@c.com", false},         {IsEmail, "", true},
      {IsUrl, "https://example.com/x?y", true}, {IsUrl, "http://localhost:8090", true},
      {IsUrl, "example.com", false},         {IsUrl, "/relative/path", false},
      {IsHost, "127.0.0.1", true},           {IsHost, "::1", true},
      {IsHost, "example.com", true},         {IsHost, "bad host", false},
      {IsHexColor, "#fff", true},            {IsHexColor, "a0B1c2", true},
      {IsHexColor, "#ggg", false},           {IsDomain, "example.com", true},
      {IsDomain, "exa_mple.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!c.rule(c.text).has_value(), c.valid) << c.text;
  EXPECT_EQ(CodeOf(Match("abc", "^[a-z]+$")), "ok");
  EXPECT_EQ(CodeOf(Match("ab1", "^[a-z]+$")), "validation_match_invalid");
  EXPECT_EQ(CodeOf(In("x", {"a", "b"})), "validation_in_invalid");
  EXPECT_EQ(CodeOf(NotIn("a", {"a", "b"})), "validation_not_in_invalid");
}

}  // namespace
}  // namespace orvell::validation
