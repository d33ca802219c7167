#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell {

// The "type" claims of the five token kinds.
inline constexpr std::string_view kTokenTypeAuth = "auth";
inline constexpr std::string_view kTokenTypeFile = "file";
inline constexpr std::string_view kTokenTypeVerification = "verification";
inline constexpr std::string_view kTokenTypePasswordReset = "passwordReset";
inline constexpr std::string_view kTokenTypeEmailChange = "emailChange";

// Tokens of an auth record, signed with the record's token key followed by
// the collection's secret of the kind, so that changing either revokes them.
Result<std::string> NewAuthToken(const Record& record);
// A token that auth-refresh returns unchanged; `duration_seconds` <= 0 takes
// the collection's auth token duration.
Result<std::string> NewStaticAuthToken(const Record& record, int64_t duration_seconds);
Result<std::string> NewVerificationToken(const Record& record);
Result<std::string> NewPasswordResetToken(const Record& record);
Result<std::string> NewEmailChangeToken(const Record& record, std::string_view new_email);
Result<std::string> NewFileToken(const Record& record);

// The auth record `token` belongs to, when its signature checks out against
// the record's current key and it has not expired; `types` limits the kinds
// accepted (empty: any).
Result<RecordPtr> FindAuthRecordByToken(App& app, std::string_view token,
                                        const std::vector<std::string_view>& types = {});

}  // namespace orvell
