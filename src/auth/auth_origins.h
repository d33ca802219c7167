#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell::auth {

inline constexpr std::string_view kAuthOriginsCollection = "_authOrigins";
// Origins a record keeps after a new one is added.
inline constexpr std::size_t kMaxAuthOrigins = 5;

// The user agent as it enters fingerprints and alerts: its first 200 bytes
// followed by "..." when it is longer.
std::string ShortUserAgent(std::string_view user_agent);
// The lower-case hex MD5 of the address followed by the shortened agent.
std::string AuthOriginFingerprint(std::string_view ip, std::string_view user_agent);

Result<std::vector<RecordPtr>> FindAllAuthOriginsByRecord(App& app, const Record& record);
Result<std::vector<RecordPtr>> FindAllAuthOriginsByCollection(App& app, const collections::Collection& collection);
Result<RecordPtr> FindAuthOriginById(App& app, std::string_view id);
Result<RecordPtr> FindAuthOriginByRecordAndFingerprint(App& app, const Record& record, std::string_view fingerprint);
// Deletes every origin of the record, attempting all and joining failures.
Result<void> DeleteAllAuthOriginsByRecord(App& app, const Record& record);

using SendAlert = std::function<Result<void>(const std::string& alert_info)>;

// The new-location check of a login of `record` from `ip` with
// `user_agent`: a record that has origins and an e-mail address and logs in
// from a new one gets the alert sent through `send_alert` (waited for at
// most `mail_wait`; a failure or time-out is returned and the origin stays
// unsaved, so the next login tries again). Then the oldest origins beyond
// the newest four are pruned and the origin is saved (a known one too,
// which refreshes its "updated").
Result<void> CheckAuthOrigin(App& app, const Record& record, std::string_view ip, std::string_view user_agent,
                             const SendAlert& send_alert,
                             std::chrono::milliseconds mail_wait = std::chrono::seconds(15));

}  // namespace orvell::auth
