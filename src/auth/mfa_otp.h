#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell::auth {

inline constexpr std::string_view kMfasCollection = "_mfas";
inline constexpr std::string_view kOtpsCollection = "_otps";
// Wrong codes an OTP survives; the next attempt is refused whatever the code.
inline constexpr int64_t kMaxOtpAttempts = 5;

// A new, unsaved MFA session of `record` after its first factor `method`.
Result<RecordPtr> NewMFA(App& app, const Record& record, std::string_view method);
// A new, unsaved OTP of `record` holding `code` (hashed by its field).
Result<RecordPtr> NewOTP(App& app, const Record& record, std::string_view code);

// Lookups; lists are newest first.
// The records of `collection_name` (MFAs, OTPs, auth origins) whose
// collectionRef and recordRef name `record`.
Result<std::vector<RecordPtr>> FindAllByRecordRef(App& app, std::string_view collection_name, const Record& record);
Result<RecordPtr> FindMFAById(App& app, std::string_view id);
Result<std::vector<RecordPtr>> FindAllMFAsByRecord(App& app, const Record& record);
Result<std::vector<RecordPtr>> FindAllMFAsByCollection(App& app, const collections::Collection& collection);
Result<RecordPtr> FindOTPById(App& app, std::string_view id);
Result<std::vector<RecordPtr>> FindAllOTPsByRecord(App& app, const Record& record);
Result<std::vector<RecordPtr>> FindAllOTPsByCollection(App& app, const collections::Collection& collection);

// Delete every session of the record, attempting all and joining failures.
Result<void> DeleteAllMFAsByRecord(App& app, const Record& record);
Result<void> DeleteAllOTPsByRecord(App& app, const Record& record);
// Delete, for every auth collection, the sessions older than its duration
// (mfa.duration / otp.duration), stopping at the first failure.
Result<void> DeleteExpiredMFAs(App& app);
Result<void> DeleteExpiredOTPs(App& app);

// Whether an MFA or OTP record created `duration_seconds` ago or earlier.
bool IsExpired(const Record& session, int64_t duration_seconds);

// Deletes the MFA or OTP `session` when it is still stored; fails with
// "already used" when another request deleted it first, so a session
// completes exactly one login.
Result<void> ConsumeOnce(App& app, const Record& session);

// Counts one attempt against the stored OTP; false when it had used up its
// kMaxOtpAttempts already (the count is not raised then).
Result<bool> CountOtpAttempt(App& app, const Record& otp);

}  // namespace orvell::auth
