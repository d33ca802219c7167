/*
 * Issues record tokens of several kinds, or signs them by hand, and checks which ones
 * FindAuthRecordByToken turns back into a record. SetUp saves two users in a bootstrapped app,
 * Lookup is the path the tests take, and Forge with AuthKey builds tokens whose header, claims and
 * key can disagree. An auth token is signed with a value of the record joined to a secret of its
 * collection, so the last test saves changes to both objects and checks which earlier tokens stop
 * working.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "records/record_tokens.h"
#include "records_test_app.h"
#include "security/crypto.h"
#include "security/jwt.h"

namespace orvell {
namespace {

class RecordTokensTest : public records_test::RecordsAppTest {
 protected:
  void SetUp() override {
    // Must run first: it bootstraps the application and binds the record handlers that the lookup
    // and saves below go through.
    RecordsAppTest::SetUp();
    users_ = app().FindCachedCollectionByNameOrId("users").value();
    ann_ = Create(users_, R"({"id":"annaaaaaaaaaaaa","email":"ann@example.com","password":"1234567890",
                              "passwordConfirm":"1234567890"})");
    bob_ = Create(users_, R"({"id":"bobaaaaaaaaaaaa","email":"bob@example.com","password":"1234567890",
                              "passwordConfirm":"1234567890"})");
  }

  // With no `types` a token of any known kind is accepted; otherwise its kind must be in the list.
  Result<RecordPtr> Lookup(const std::string& token, std::vector<std::string_view> types = {}) {
    return FindAuthRecordByToken(app(), token, types);
  }

  // A token with the given header and claims, signed with `key` (HS256).
  static std::string Forge(std::string_view header, const boost::json::object& claims, std::string_view key) {
    // The signature covers the encoded header and payload with the dot between them. It is
    // HMAC-SHA256 whatever `alg` the header names.
    std::string input = security::Base64UrlEncodeNoPad(header) + "." +
                        security::Base64UrlEncodeNoPad(boost::json::serialize(claims));
    return input + "." + security::Base64UrlEncodeNoPad(security::HmacSha256Raw(input, key));
  }

  // The order matters: the record's token key comes first, then the collection's auth secret.
  std::string AuthKey(const Record& record) { return record.TokenKey() + record.collection()->auth.auth_token.secret; }

  CollectionPtr users_;
  RecordPtr ann_;
  RecordPtr bob_;
};

TEST_F(RecordTokensTest, EveryKindFindsItsRecordAndOnlyAcceptedKindsPass) {
  struct Case {
    const char* type;
    Result<std::string> token;
  };
  // Both auth variants carry the type "auth". The static one is given a duration of 0 and must
  // still be found, so 0 does not mean already expired.
  const std::vector<Case> cases = {
      {"auth", NewAuthToken(*ann_)},
      {"auth", NewStaticAuthToken(*ann_, 0)},
      {"verification", NewVerificationToken(*ann_)},
      {"passwordReset", NewPasswordResetToken(*ann_)},
      {"emailChange", NewEmailChangeToken(*ann_, "new@example.com")},
      {"file", NewFileToken(*ann_)},
  };
  for (const auto& test : cases) {
    ASSERT_TRUE(test.token) << test.type;
    auto found = Lookup(*test.token);
    ASSERT_TRUE(found) << test.type << ": " << found.error().message();
    EXPECT_EQ((*found)->id(), ann_->id());
    EXPECT_TRUE(Lookup(*test.token, {test.type}));
  }
  auto file_as_auth = Lookup(*NewFileToken(*ann_), {kTokenTypeAuth});
  ASSERT_FALSE(file_as_auth);
  EXPECT_EQ(file_as_auth.error().message(), R"(invalid token type "file", expects "auth")");

  // The claims are read without checking the signature. `refreshable` is what tells the static
  // auth token from the ordinary one.
  auto claims = security::ParseUnverifiedJWT(*NewStaticAuthToken(*ann_, 0)).value();
  EXPECT_EQ(claims.at("refreshable"), false);
  EXPECT_EQ(claims.at("collectionId").as_string(), users_->id());
  EXPECT_EQ(security::ParseUnverifiedJWT(*NewAuthToken(*ann_)).value().at("refreshable"), true);
}

TEST_F(RecordTokensTest, ForgedExpiredAndRevokedTokensFail) {
  boost::json::object no_exp{{"type", "auth"}, {"id", bob_->id()}, {"collectionId", users_->id()}};
  boost::json::object claims = no_exp;
  // Far in the future, so expiry cannot be why the tokens forged from these claims are refused.
  claims["exp"] = 4102444800;
  // The claims name Bob, so a signature made with Ann's key must fail. The HS512 entry uses Bob's
  // right key and differs only in its header. The duration of -10 puts the expiry in the past.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"signed with another record's key", Forge(R"({"alg":"HS256","typ":"JWT"})", claims, AuthKey(*ann_))},
      {"HS512 header", Forge(R"({"alg":"HS512","typ":"JWT"})", claims, AuthKey(*bob_))},
      {"none header", Forge(R"({"alg":"none","typ":"JWT"})", claims, "")},
      {"expired", *security::NewJWT(no_exp, AuthKey(*bob_), -10)},
      {"garbage", "a.b.c"},
      {"empty", ""},
  };
  for (const auto& [name, token] : refused) {
    EXPECT_FALSE(Lookup(token)) << name;
  }
  claims["exp"] = 1;  // a payload exp wins over the computed one
  EXPECT_FALSE(Lookup(*security::NewJWT(claims, AuthKey(*bob_), 1000)));
  // The control case: a forged token with the right key and no `exp` is accepted, so the refusals
  // above do not come from the way Forge encodes.
  claims.erase("exp");
  EXPECT_TRUE(Lookup(Forge(R"({"alg":"HS256","typ":"JWT"})", claims, AuthKey(*bob_)))) << "the right key passes";
  claims["type"] = "other";
  EXPECT_EQ(Lookup(Forge(R"({"alg":"HS256"})", claims, AuthKey(*bob_))).error().message(), "unknown token type other");
}

TEST_F(RecordTokensTest, ChangingCredentialsOrTheAuthRuleRevokesTokens) {
  std::string auth = *NewAuthToken(*ann_);
  std::string file = *NewFileToken(*ann_);

  ann_->Set("name", "Ann");
  ASSERT_TRUE(Save(app(), *ann_));
  EXPECT_TRUE(Lookup(auth)) << "a name change keeps tokens valid";

  // A copy is edited and saved; `users_` keeps the collection as it was at set-up.
  collections::Collection changed = *users_;
  changed.auth.auth_rule = "verified = true";
  ASSERT_TRUE(Save(app(), changed));
  EXPECT_FALSE(Lookup(auth)) << "a new auth rule revokes auth tokens";
  EXPECT_TRUE(Lookup(file)) << "but not the other kinds";

  // Read again after the collection changed, so the new file token comes from current data and
  // only the password change can revoke it.
  RecordPtr fresh = Find("users", ann_->id());
  file = *NewFileToken(*fresh);
  fresh->SetPassword("another password");
  ASSERT_TRUE(Save(app(), *fresh));
  EXPECT_FALSE(Lookup(file)) << "a password change revokes every kind";
}

}  // namespace
}  // namespace orvell
