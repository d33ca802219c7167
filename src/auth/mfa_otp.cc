/*
 * Keeps short-lived login sessions as records that point at their owner through collectionRef and
 * recordRef. The public MFA and OTP functions mostly pass a collection name to shared helpers, so
 * both kinds are created, looked up and deleted by the same code. New sessions are only filled in
 * memory; the caller has to save one before a lookup, ConsumeOnce or CountOtpAttempt can find it.
 * Those last two decide from the stored row, not from the record the caller holds, so parallel
 * requests get a consistent answer.
 */
#include "auth/mfa_otp.h"

#include "core/app_transaction.h"
#include "db/errors.h"
#include "db/persistence.h"
#include "records/record_query.h"
#include "tools/join_errors.h"

namespace orvell::auth {

namespace {

// Stores ids rather than names in both references; the queries below match on exactly these two
// fields.
Result<RecordPtr> NewSession(App& app, std::string_view collection_name, const Record& record) {
  auto collection = app.FindCachedCollectionByNameOrId(collection_name);
  if (!collection) return Fail(collection.error());
  RecordPtr session = Record::New(*collection);
  session->Set("collectionRef", boost::json::string(record.collection()->id()));
  session->Set("recordRef", boost::json::string(record.id()));
  return session;
}

Result<RecordPtr> FindSessionById(App& app, std::string_view collection_name, std::string_view id) {
  return FindRecordById(app, CollectionRef(collection_name), id);
}


// Filters on collectionRef alone, so the result mixes the sessions of all records in `owner`.
Result<std::vector<RecordPtr>> FindByCollection(App& app, std::string_view collection_name,
                                                const collections::Collection& owner) {
  auto collection = CollectionRef(collection_name).Resolve(app);
  if (!collection) return Fail(collection.error());
  return ScanRecords(*collection, RecordQuery(app, **collection)
                                      .AndWhere("[[collectionRef]] = {:collectionRef}", {{"collectionRef", owner.id()}})
                                      .OrderBy("created DESC")
                                      .Build());
}

// Opens no transaction of its own: unless `app` is already inside one, sessions deleted before or
// after a failed one stay deleted.
Result<void> DeleteAllByRecord(App& app, std::string_view collection_name, const Record& record) {
  auto sessions = FindAllByRecordRef(app, collection_name, record);
  if (!sessions) return Fail(sessions.error());
  std::vector<Error> failures;
  for (const auto& session : *sessions) {
    if (auto deleted = Delete(app, *session); !deleted) failures.push_back(deleted.error());
  }
  if (auto joined = JoinErrors(failures)) return std::unexpected(*joined);
  return {};
}

// `duration_of` picks the setting that applies, since each auth collection has its own lifetime in
// seconds and needs its own cutoff.
Result<void> DeleteExpired(App& app, std::string_view collection_name,
                           int64_t (*duration_of)(const collections::Collection&)) {
  auto owners = app.FindAllCollections({std::string(collections::kCollectionTypeAuth)});
  if (!owners) return Fail(owners.error());
  auto collection = CollectionRef(collection_name).Resolve(app);
  if (!collection) return Fail(collection.error());
  for (const auto& owner : *owners) {
    // With now at 10000 and a duration of 600 the cutoff is 9400: a session created at 9399 is
    // selected, one created exactly at 9400 stays until a later run.
    DateTime before = DateTime::FromUnix(DateTime::Now().Unix() - duration_of(*owner));
    auto expired = ScanRecords(*collection, RecordQuery(app, **collection)
                                                .AndWhere("[[collectionRef]] = {:collectionRef}",
                                                          {{"collectionRef", owner->id()}})
                                                .AndWhere("[[created]] < {:date}", {{"date", before.String()}})
                                                .Build());
    if (!expired) return Fail(expired.error());
    for (const auto& session : *expired) {
      // Returning here leaves the remaining sessions and owners untouched; a later run selects
      // them again because the query depends only on age.
      if (auto deleted = Delete(app, *session); !deleted) return deleted;
    }
  }
  return {};
}

}  // namespace

// Both references must match, so a record with the same id in another collection does not bring in
// its sessions.
Result<std::vector<RecordPtr>> FindAllByRecordRef(App& app, std::string_view collection_name, const Record& record) {
  auto collection = CollectionRef(collection_name).Resolve(app);
  if (!collection) return Fail(collection.error());
  return ScanRecords(*collection, RecordQuery(app, **collection)
                                      .AndWhere("[[collectionRef]] = {:collectionRef} AND [[recordRef]] = {:recordRef}",
                                                {{"collectionRef", record.collection()->id()}, {"recordRef", record.id()}})
                                      .OrderBy("created DESC")
                                      .Build());
}

Result<RecordPtr> NewMFA(App& app, const Record& record, std::string_view method) {
  auto session = NewSession(app, kMfasCollection, record);
  // A failed NewSession skips this and is returned as it is.
  if (session) (*session)->Set("method", boost::json::string(method));
  return session;
}

Result<RecordPtr> NewOTP(App& app, const Record& record, std::string_view code) {
  auto session = NewSession(app, kOtpsCollection, record);
  if (session) (*session)->SetPassword(code);
  return session;
}

Result<RecordPtr> FindMFAById(App& app, std::string_view id) { return FindSessionById(app, kMfasCollection, id); }
Result<std::vector<RecordPtr>> FindAllMFAsByRecord(App& app, const Record& record) {
  return FindAllByRecordRef(app, kMfasCollection, record);
}
Result<std::vector<RecordPtr>> FindAllMFAsByCollection(App& app, const collections::Collection& collection) {
  return FindByCollection(app, kMfasCollection, collection);
}
Result<RecordPtr> FindOTPById(App& app, std::string_view id) { return FindSessionById(app, kOtpsCollection, id); }
Result<std::vector<RecordPtr>> FindAllOTPsByRecord(App& app, const Record& record) {
  return FindAllByRecordRef(app, kOtpsCollection, record);
}
Result<std::vector<RecordPtr>> FindAllOTPsByCollection(App& app, const collections::Collection& collection) {
  return FindByCollection(app, kOtpsCollection, collection);
}

Result<void> DeleteAllMFAsByRecord(App& app, const Record& record) {
  return DeleteAllByRecord(app, kMfasCollection, record);
}
Result<void> DeleteAllOTPsByRecord(App& app, const Record& record) {
  return DeleteAllByRecord(app, kOtpsCollection, record);
}

Result<void> DeleteExpiredMFAs(App& app) {
  // The lambda captures nothing, which lets it convert to the plain function pointer DeleteExpired
  // takes.
  return DeleteExpired(app, kMfasCollection,
                       [](const collections::Collection& c) { return c.auth.mfa.duration; });
}
Result<void> DeleteExpiredOTPs(App& app) {
  return DeleteExpired(app, kOtpsCollection,
                       [](const collections::Collection& c) { return c.auth.otp.duration; });
}

// The end of the lifetime is exclusive: created at 1000 with a duration of 300, a session is still
// good at 1299 and expired at 1300. This does not wait for DeleteExpired, so a stored session can
// already be expired.
bool IsExpired(const Record& session, int64_t duration_seconds) {
  return session.GetDateTime("created").Unix() + duration_seconds <= DateTime::Now().Unix();
}

Result<void> ConsumeOnce(App& app, const Record& session) {
  // Writes run one at a time on the single write connection, so of two
  // requests holding the same session only the first finds it here.
  return RunInAppTransaction(app, [&session](App& tx) -> Result<void> {
    // Lookup and delete both go through `tx`; using `app` for either would take it out of the
    // transaction and break the once-only guarantee.
    auto stored = FindRecordById(tx, session.collection(), session.id());
    // Only a missing row means the session was used. Other database errors pass through unchanged,
    // so a failed read is not reported as a reuse.
    if (!stored) return IsNoRows(stored.error()) ? Fail("already used") : Fail(stored.error());
    return Delete(tx, **stored);
  });
}

// The limit check and the increment are one UPDATE, so two parallel guesses cannot both take the
// last attempt. The `otp` object itself keeps its old count.
Result<bool> CountOtpAttempt(App& app, const Record& otp) {
  // A NULL count is treated as 0. With a maximum of 5, a stored 4 becomes 5 and is allowed; a
  // stored 5 matches no row.
  auto changed = app.DB()
                     .NewQuery("UPDATE {{_otps}} SET [[attempts]] = COALESCE([[attempts]], 0) + 1 "
                               "WHERE [[id]] = {:id} AND COALESCE([[attempts]], 0) < {:max}")
                     .Bind({{"id", otp.id()}, {"max", kMaxOtpAttempts}})
                     .Execute();
  if (!changed) return Fail(changed.error());
  // No changed row also covers an OTP that has been deleted meanwhile, so the caller sees false
  // for that too.
  return *changed == 1;
}

}  // namespace orvell::auth
