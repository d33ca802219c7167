/*
 * Remembers from which address and user agent each auth record has signed in and raises an alert
 * when a new pair turns up. CheckAuthOrigin drives this: it computes the fingerprint, compares it
 * with the record's stored origins, sends the alert if needed, prunes old origins and saves last.
 * That order matters, because a return before the save leaves a new origin unknown. The Find
 * functions and DeleteAllAuthOriginsByRecord look up or clear the same stored records.
 */
#include "auth/auth_origins.h"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "auth/mfa_otp.h"
#include "db/persistence.h"
#include "records/record_query.h"
#include "security/crypto.h"
#include "tools/fire_and_forget.h"
#include "tools/join_errors.h"

namespace orvell::auth {

namespace {

constexpr std::size_t kMaxUserAgentBytes = 200;

}  // namespace

std::string ShortUserAgent(std::string_view user_agent) {
  // The limit counts bytes, so an agent of 200 bytes stays as it is and one of 250 becomes 203
  // with the dots. Shortening the result again changes nothing.
  if (user_agent.size() <= kMaxUserAgentBytes) return std::string(user_agent);
  return std::string(user_agent.substr(0, kMaxUserAgentBytes)) + "...";
}

std::string AuthOriginFingerprint(std::string_view ip, std::string_view user_agent) {
  // Agents longer than 200 bytes that differ only after that point give the same fingerprint for
  // one address.
  return security::Md5(std::string(ip) + ShortUserAgent(user_agent));
}

Result<std::vector<RecordPtr>> FindAllAuthOriginsByRecord(App& app, const Record& record) {
  return FindAllByRecordRef(app, kAuthOriginsCollection, record);
}

Result<std::vector<RecordPtr>> FindAllAuthOriginsByCollection(App& app, const collections::Collection& owner) {
  auto collection = CollectionRef(kAuthOriginsCollection).Resolve(app);
  if (!collection) return Fail(collection.error());
  return ScanRecords(*collection, RecordQuery(app, **collection)
                                      .AndWhere("[[collectionRef]] = {:collectionRef}", {{"collectionRef", owner.id()}})
                                      .OrderBy("created DESC")
                                      .Build());
}

Result<RecordPtr> FindAuthOriginById(App& app, std::string_view id) {
  return FindRecordById(app, CollectionRef(kAuthOriginsCollection), id);
}

Result<RecordPtr> FindAuthOriginByRecordAndFingerprint(App& app, const Record& record, std::string_view fingerprint) {
  auto collection = CollectionRef(kAuthOriginsCollection).Resolve(app);
  if (!collection) return Fail(collection.error());
  // The fingerprint alone would not do, since two records can sign in from the same address and
  // agent.
  return ScanRecord(*collection,
                    RecordQuery(app, **collection)
                        .AndWhere("[[collectionRef]] = {:collectionRef} AND [[recordRef]] = {:recordRef} AND "
                                  "[[fingerprint]] = {:fingerprint}",
                                  {{"collectionRef", record.collection()->id()},
                                   {"recordRef", record.id()},
                                   {"fingerprint", std::string(fingerprint)}})
                        .Limit(1)
                        .Build());
}

Result<void> DeleteAllAuthOriginsByRecord(App& app, const Record& record) {
  auto origins = FindAllAuthOriginsByRecord(app, record);
  if (!origins) return Fail(origins.error());
  std::vector<Error> failures;
  for (const auto& origin : *origins) {
    if (auto deleted = Delete(app, *origin); !deleted) failures.push_back(deleted.error());
  }
  if (auto joined = JoinErrors(failures)) return std::unexpected(*joined);
  return {};
}

Result<void> CheckAuthOrigin(App& app, const Record& record, std::string_view ip, std::string_view user_agent,
                             const SendAlert& send_alert, std::chrono::milliseconds mail_wait) {
  std::string agent = ShortUserAgent(user_agent);
  std::string fingerprint = AuthOriginFingerprint(ip, user_agent);
  std::string alert_info = fmt::format("{} - {} {}", DateTime::Now().String(), ip, agent);

  auto origins = FindAllAuthOriginsByRecord(app, record);
  if (!origins) return Fail(origins.error());
  RecordPtr origin;
  for (const auto& known : *origins) {
    if (known->GetString("fingerprint") == fingerprint) {
      origin = known;
      break;
    }
  }
  bool is_new = origin == nullptr;
  if (is_new) {
    auto collection = app.FindCachedCollectionByNameOrId(kAuthOriginsCollection);
    if (!collection) return Fail(collection.error());
    origin = Record::New(*collection);
    origin->Set("collectionRef", boost::json::string(record.collection()->id()));
    origin->Set("recordRef", boost::json::string(record.id()));
    origin->Set("fingerprint", boost::json::string(fingerprint));
  }

  // The very first origin raises no alert, since there is nothing to compare it with.
  if (is_new && !origins->empty() && !record.Email().empty()) {
    // The send runs on a task of its own; a mail still under way when the
    // wait ends goes on there and only its result is dropped.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto result = done->get_future();
    // The task holds its own copies of the promise pointer and the arguments, because it may
    // outlive this call. Whatever `send_alert` captures must therefore stay valid after the return
    // too. A future taken from a promise does not block when destroyed, so a time-out returns at
    // once.
    FireAndForget([done, send_alert, alert_info] { done->set_value(send_alert(alert_info)); });
    if (result.wait_for(mail_wait) != std::future_status::ready) {
      return Fail("auth alert mail send wait timeout reached");
    }
    if (auto sent = result.get(); !sent) return sent;
  }

  if (is_new && origins->size() >= kMaxAuthOrigins) {
    // Counts down from the end and relies on the list being newest first. With 7 stored origins,
    // indexes 6, 5 and 4 are deleted, which leaves 4 and makes 5 with the new one.
    for (std::size_t i = origins->size(); i-- > kMaxAuthOrigins - 1;) {
      if (auto deleted = Delete(app, *(*origins)[i]); !deleted) {
        // A failed pruning is only logged, so the origin of this sign-in still gets saved.
        app.Logger().Warn("Failed to delete old AuthOrigin record",
                          {{"error", deleted.error().message()}, {"authOriginId", (*origins)[i]->id()}});
      }
    }
  }
  return Save(app, *origin);
}

}  // namespace orvell::auth
