/*
 * Checks how long MFA sessions, one-time passwords and login origins live, and how they depend on
 * the auth record they point to. The helpers create them through the auth functions and store
 * them; the tests then trigger an expiry run, a password change or a deletion and look the ids up
 * again. Records that must survive are created next to those that must go, so a cleanup that
 * removes too much fails as well. The last tests cover the validation of the references and the
 * limits on use.
 */
#include <gtest/gtest.h>

#include "auth/auth_origins.h"
#include "auth/mfa_otp.h"
#include "auth_test_app.h"
#include "db/persistence.h"
#include "validation/errors.h"

namespace orvell {
namespace {

class AuthSystemTest : public auth_test::AuthAppTest {
 protected:
  // NewMFA only builds the record; it has no stored row until the explicit save.
  RecordPtr Mfa(const RecordPtr& owner) {
    auto mfa = auth::NewMFA(app(), *owner, "password");
    EXPECT_TRUE(mfa);
    EXPECT_TRUE(Save(app(), **mfa));
    return *mfa;
  }
  RecordPtr Otp(const RecordPtr& owner) {
    auto otp = auth::NewOTP(app(), *owner, "123456");
    EXPECT_TRUE(otp);
    auto saved = Save(app(), **otp);
    // The message is read only on failure, since a successful result holds no error.
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    return *otp;
  }
  // Goes through the real login check with an alert that always succeeds, so the origin is stored
  // whether or not it is the owner's first. The check does not return the record, so it is looked
  // up by its fingerprint.
  RecordPtr Origin(const RecordPtr& owner, std::string_view agent) {
    EXPECT_TRUE(auth::CheckAuthOrigin(app(), *owner, "10.0.0.1", agent,
                                      [](const std::string&) -> Result<void> { return {}; }));
    auto found = auth::FindAuthOriginByRecordAndFingerprint(app(), *owner,
                                                            auth::AuthOriginFingerprint("10.0.0.1", agent));
    EXPECT_TRUE(found);
    return found ? *found : nullptr;
  }
};

// Sessions older than the collection's duration go with the hourly jobs;
// younger ones stay.
TEST_F(AuthSystemTest, ExpiredSessionsAreDeletedByTheirCollectionsDuration) {
  RecordPtr old_mfa = Mfa(ann_);
  RecordPtr new_mfa = Mfa(ann_);
  RecordPtr old_otp = Otp(ann_);
  RecordPtr new_otp = Otp(ann_);
  // Each age lies just past its own limit: 660 against 600 and 200 against 180. The 200 would not
  // expire an MFA session, so each kind has to be measured by its own duration.
  Age(*old_mfa, 660);  // mfa.duration is 600
  Age(*old_otp, 200);  // otp.duration is 180
  // Reads the aged session back, so the expiry check sees the stored times and not those of the
  // object created above.
  auto stored = auth::FindMFAById(app(), old_mfa->id());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(auth::IsExpired(**stored, users_->auth.mfa.duration));
  EXPECT_FALSE(auth::IsExpired(*new_mfa, users_->auth.mfa.duration));

  ASSERT_TRUE(auth::DeleteExpiredMFAs(app()));
  ASSERT_TRUE(auth::DeleteExpiredOTPs(app()));
  EXPECT_FALSE(Exists("_mfas", old_mfa->id()));
  EXPECT_TRUE(Exists("_mfas", new_mfa->id()));
  EXPECT_FALSE(Exists("_otps", old_otp->id()));
  EXPECT_TRUE(Exists("_otps", new_otp->id()));
}

TEST_F(AuthSystemTest, APasswordChangeForgetsSessionsOtpsAndOriginsButANameChangeDoesNot) {
  RecordPtr mfa = Mfa(ann_);
  RecordPtr otp = Otp(ann_);
  RecordPtr origin = Origin(ann_, "browser");
  ASSERT_NE(origin, nullptr);

  // Starts from the stored record, and the save without a password change must leave all three
  // linked records in place.
  RecordPtr ann = Find("users", ann_->id());
  ann->Set("name", boost::json::string("Ann"));
  ASSERT_TRUE(Save(app(), *ann));
  EXPECT_TRUE(Exists("_mfas", mfa->id()));
  EXPECT_TRUE(Exists("_otps", otp->id()));
  EXPECT_TRUE(Exists("_authOrigins", origin->id()));

  // Loaded again, so the password change applies to the record as the previous save left it.
  ann = Find("users", ann_->id());
  ann->SetPassword("0987654321");
  ann->Set("passwordConfirm", boost::json::string("0987654321"));
  auto saved = Save(app(), *ann);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_FALSE(Exists("_mfas", mfa->id()));
  EXPECT_FALSE(Exists("_otps", otp->id()));
  EXPECT_FALSE(Exists("_authOrigins", origin->id()));
}

TEST_F(AuthSystemTest, DeletingTheAuthRecordOrCollectionDeletesItsLinkedRecords) {
  // Bob is the control: his session must survive both the deletion of Ann's record and that of
  // another collection.
  RecordPtr bob = Create(users_, R"({"email":"bob@example.com","password":"1234567890","passwordConfirm":"1234567890"})");
  RecordPtr ann_mfa = Mfa(ann_);
  RecordPtr ann_otp = Otp(ann_);
  RecordPtr ann_origin = Origin(ann_, "browser");
  RecordPtr bob_mfa = Mfa(bob);
  ASSERT_TRUE(Delete(app(), *Find("users", ann_->id())));
  EXPECT_FALSE(Exists("_mfas", ann_mfa->id()));
  EXPECT_FALSE(Exists("_otps", ann_otp->id()));
  EXPECT_FALSE(Exists("_authOrigins", ann_origin->id()));
  EXPECT_TRUE(Exists("_mfas", bob_mfa->id()));

  // The second half deletes a whole auth collection without first deleting its record, and the
  // linked password must go all the same.
  auto members = Define("auth", "members", "[]");
  RecordPtr cid = Create(members, R"({"email":"cid@example.com","password":"1234567890","passwordConfirm":"1234567890"})");
  RecordPtr cid_otp = Otp(cid);
  // The deletion works on a local copy of the collection definition.
  collections::Collection doomed = *members;
  ASSERT_TRUE(Delete(app(), doomed));
  EXPECT_FALSE(Exists("_otps", cid_otp->id()));
  EXPECT_TRUE(Exists("_mfas", bob_mfa->id()));
}

TEST_F(AuthSystemTest, LinkedRecordsMustReferToAnAuthRecord) {
  auto posts = Define("base", "posts", R"([{"name":"title","type":"text"}])");
  // Each case breaks one reference and keeps the other plausible. `key` names the field that must
  // carry the error: a bad collection is reported on collectionRef even though the record id
  // exists, and a missing record on recordRef.
  struct Case {
    const char* name;
    std::string collection_ref;
    std::string record_ref;
    const char* key;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"base collection", posts->id(), ann_->id(), "collectionRef", "validation_invalid_collection_type"},
      {"missing collection", "nosuchcollection", ann_->id(), "collectionRef", "validation_invalid_collection_id"},
      {"missing record", users_->id(), "nosuchrecord123", "recordRef", "validation_invalid_record"},
  };
  for (const auto& test : cases) {
    // Starts from a valid one-time password for Ann and overrides just the two references, so
    // nothing else should make the save fail.
    auto otp = auth::NewOTP(app(), *ann_, "123456");
    ASSERT_TRUE(otp);
    (*otp)->Set("collectionRef", boost::json::string(test.collection_ref));
    (*otp)->Set("recordRef", boost::json::string(test.record_ref));
    auto saved = Save(app(), **otp);
    ASSERT_FALSE(saved) << test.name;
    // Yields null when the error is not a set of validation errors, so the pointer is checked
    // before the field lookup.
    const auto* errors = validation::AsErrors(saved.error());
    ASSERT_TRUE(errors) << test.name << ": " << saved.error().message();
    auto field = errors->Find(test.key);
    ASSERT_NE(field, nullptr) << test.name << ": " << saved.error().message();
    EXPECT_EQ(field->code, test.code) << test.name;
  }
}

TEST_F(AuthSystemTest, ASessionIsConsumedOnceAndAnOtpAllowsFiveAttempts) {
  RecordPtr mfa = Mfa(ann_);
  EXPECT_TRUE(auth::ConsumeOnce(app(), *mfa));
  // The same object is passed again, so the refusal has to come from the stored state and not from
  // the caller's copy.
  EXPECT_FALSE(auth::ConsumeOnce(app(), *mfa));

  RecordPtr otp = Otp(ann_);
  for (int i = 0; i < auth::kMaxOtpAttempts; ++i) {
    // The outer result tells whether the counting worked, the inner value whether the attempt is
    // allowed. Going over the limit is therefore a successful call that returns false: attempts
    // one to five give true, the sixth false.
    auto counted = auth::CountOtpAttempt(app(), *otp);
    ASSERT_TRUE(counted);
    EXPECT_TRUE(*counted) << i;
  }
  auto sixth = auth::CountOtpAttempt(app(), *otp);
  ASSERT_TRUE(sixth);
  EXPECT_FALSE(*sixth);
}

}  // namespace
}  // namespace orvell
