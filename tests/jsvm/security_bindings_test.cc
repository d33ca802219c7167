// $security seen from script.

#include <regex>

#include "jsvm/script_fixture.h"

namespace orvell::jsvm {
namespace {

using SecurityBindingsTest = ScriptFixture;

// The results are random, so each is matched against a pattern that fixes its length and alphabet.
// In the last pattern script four backslashes in C++ become two in the JavaScript source and one
// in the expression, which reads \d{2}.
TEST_F(SecurityBindingsTest, RandomTextsHaveTheirLengthAndAlphabet) {
  struct Case {
    const char* script;
    const char* pattern;
  } cases[] = {
      {"$security.randomString(12)", "^[A-Za-z0-9]{12}$"},
      {"$security.randomStringWithAlphabet(20, 'ab')", "^[ab]{20}$"},
      {"$security.pseudorandomString(7)", "^[A-Za-z0-9]{7}$"},
      {"$security.pseudorandomStringWithAlphabet(5, 'xyz')", "^[xyz]{5}$"},
      {"$security.randomStringByRegex('[a-c]{3}-\\\\d{2}')", "^[a-c]{3}-[0-9]{2}$"},
      {"$security.randomString(0)", "^$"},
  };
  for (const auto& c : cases) {
    auto value = Eval(c.script);
    ASSERT_TRUE(value.is_string()) << c.script;
    // regex_match has to cover the whole text, so a result that is too long fails as well.
    EXPECT_TRUE(std::regex_match(std::string(value.as_string()), std::regex(c.pattern))) << c.script << " " << value;
  }
  // A negative length, an empty alphabet and a broken expression throw, while a length of 0 is
  // valid and gives an empty text.
  EXPECT_NE(Throws("$security.randomString(-1)"), "");
  EXPECT_NE(Throws("$security.randomStringWithAlphabet(3, '')"), "");
  EXPECT_NE(Throws("$security.randomStringByRegex('(')"), "");
}

TEST_F(SecurityBindingsTest, DigestsAndMacs) {
  // Digests come back as lowercase hex. The inputs are fixed, so the results can be compared digit
  // by digit.
  EXPECT_EQ(Eval("$security.md5('abc')"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Eval("$security.sha256('abc')"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Eval("$security.sha512('').slice(0, 16)"), "cf83e1357eefb8bd");
  EXPECT_EQ(Eval("$security.hs256('data', 'key')"),
            "5031fe3d989c6d1537a013fa6e739da23463fdaec3b70137d828e36ace221bd0");
  // SHA-512 yields 64 bytes, which makes 128 hex digits.
  EXPECT_EQ(Eval("$security.hs512('data', 'key').length"), 128);
  EXPECT_EQ(Eval("[$security.equal('a', 'a'), $security.equal('a', 'b')]"), J("[true, false]"));
}

TEST_F(SecurityBindingsTest, EncryptionRoundTripsAndRefusesAWrongKey) {
  // The inner quotes are part of the string, so it can be pasted into a script as a literal. The
  // key itself is 32 characters long.
  const std::string key = "'abcdefghijklmnopqrstuvwxyz012345'";
  EXPECT_EQ(Eval("$security.decrypt($security.encrypt('héllo', " + key + "), " + key + ")"), "héllo");
  EXPECT_EQ(Eval("$security.decrypt($security.encrypt([104, 105], " + key + "), " + key + ")"), "hi");
  // The other key also has 32 characters, so this fails because the key differs and not because of
  // its length. The next line covers a key of the wrong length.
  EXPECT_NE(Throws("$security.decrypt($security.encrypt('x', " + key + "), 'bcdefghijklmnopqrstuvwxyz0123456')"), "");
  EXPECT_NE(Throws("$security.encrypt('x', 'short')"), "");
}

TEST_F(SecurityBindingsTest, TokensAreSignedCheckedAndReadUnverified) {
  // The payload holds only id, so the numeric exp claim was added by createJWT from the duration.
  // parseUnverifiedJWT takes no key, and its claims prove nothing about who made the token.
  auto claims = Eval(R"JS(
    const token = $security.createJWT({ id: "u1" }, "secret", 60);
    const parsed = $security.parseJWT(token, "secret");
    [parsed.id, typeof parsed.exp, $security.parseUnverifiedJWT(token).id]
  )JS");
  EXPECT_EQ(claims, J(R"(["u1", "number", "u1"])"));
  // The first token is still valid in time but is checked with another key. The second has the
  // right key, but its negative duration puts the expiry in the past.
  EXPECT_NE(Throws("$security.parseJWT($security.createJWT({ id: 'u1' }, 'secret', 60), 'other')"), "");
  EXPECT_NE(Throws("$security.parseJWT($security.createJWT({ id: 'u1' }, 'secret', -10), 'secret')"), "");
  EXPECT_NE(Throws("$security.parseUnverifiedJWT('not a token')"), "");
}

}  // namespace
}  // namespace orvell::jsvm
