/*
 * Checks helpers that build SQL text and validators that turn bad input or database errors into
 * coded field errors. No database is opened: the constraint failure is a hand-written message. The
 * rule checks return nothing for accepted input, so EXPECT_FALSE there means that the value
 * passed.
 */
#include <gtest/gtest.h>

#include "dbutils/sql_helpers.h"
#include "dbutils/validators.h"
#include "validation/errors.h"

namespace orvell::dbutils {
namespace {

TEST(SqlHelpersTest, JsonExtractAndAliases) {
  // A column that is not valid JSON is wrapped in an object under a fixed key, so the same path
  // still works: "[0]" becomes '$[0]' for JSON and '$.kl[0]' for the wrapped value.
  EXPECT_EQ(JsonExtract("data", "[0]"),
            "(CASE WHEN json_valid([[data]]) THEN JSON_EXTRACT([[data]], '$[0]') "
            "ELSE JSON_EXTRACT(json_object('kl', [[data]]), '$.kl[0]') END)");
  // A path that starts with a name gets a dot after '$', one that starts with a bracket does not.
  EXPECT_NE(JsonExtract("data", "a.b").find("'$.a.b'"), std::string::npos);
  EXPECT_NE(JsonExtract("data", "").find("JSON_EXTRACT([[data]], '$')"), std::string::npos);

  EXPECT_EQ(AliasOrIdentifier("count(*) as total"), "total");
  EXPECT_EQ(AliasOrIdentifier("posts.title AS t"), "t");
  EXPECT_EQ(AliasOrIdentifier("(select 1)"), "(select 1)");
  EXPECT_EQ(AliasOrIdentifier("posts.id"), "posts.id");
  // The limit counts only the kept characters: the dots come on top, so the result is six long.
  EXPECT_EQ(CutStr("abcdef", 3), "abc...");
  EXPECT_EQ(CutStr("abc", 3), "abc");
}

TEST(ValidatorsTest, UniqueConstraintErrorsBecomeFieldErrors) {
  Error db("UNIQUE constraint failed: posts.slug, posts.title");
  Error normalized = NormalizeUniqueIndexError(db, "posts", {"title", "body"});
  const auto* map = validation::AsErrors(normalized);
  ASSERT_NE(map, nullptr);
  // The message names slug and title, but only title is among the given fields, so one entry
  // results.
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(map->Find("title")->code, "validation_not_unique");
  // The failure is about posts, so for another table the error passes through unchanged.
  EXPECT_EQ(NormalizeUniqueIndexError(db, "other", {"title"}).message(), db.message());
  EXPECT_EQ(NormalizeUniqueIndexError(Error("disk I/O error"), "posts", {"title"}).message(), "disk I/O error");
}

TEST(ValidatorsTest, JoinValidationErrors) {
  validation::Errors a, b;
  a.Set("x", validation::FieldError{"validation_required", "cannot be blank", {}});
  b.Set("y", validation::FieldError{"validation_required", "cannot be blank", {}});
  auto joined = JoinValidationErrors(validation::ToError(a), validation::ToError(b));
  ASSERT_TRUE(joined);
  EXPECT_EQ(validation::AsErrors(*joined)->size(), 2u);
  // A field error map wins over a plain error on the other side, two plain errors are joined by a
  // newline, and two absent ones give nothing.
  auto map_wins = JoinValidationErrors(Error("plain"), validation::ToError(b));
  EXPECT_NE(validation::AsErrors(*map_wins), nullptr);
  EXPECT_EQ(JoinValidationErrors(Error("a"), Error("b"))->message(), "a\nb");
  EXPECT_FALSE(JoinValidationErrors(std::nullopt, std::nullopt));
}

TEST(ValidatorsTest, RegexAndSubnetRules) {
  EXPECT_FALSE(IsRegex(""));
  EXPECT_FALSE(IsRegex("^[a-z]+$"));
  ASSERT_TRUE(IsRegex("(a"));
  EXPECT_EQ(IsRegex("(a")->code, "validation_invalid_regex");
  EXPECT_TRUE(IsRegex("(?=x)"));  // look-around is not part of the dialect
  for (const char* ok : {"", "10.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"}) EXPECT_FALSE(IPOrSubnet(ok)) << ok;
  // The prefix length must fit the address family, at most 32 or 128, and may not be empty after
  // the slash.
  for (const char* bad : {"10.0.0.0/33", "example.com", "1.2.3", "::1/129", "10.0.0.0/"}) {
    auto check = IPOrSubnet(bad);
    ASSERT_TRUE(check) << bad;
    EXPECT_EQ(check->code, "validation_invlaid_ip_or_subnet");
  }
}

}  // namespace
}  // namespace orvell::dbutils
