#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/app.h"

namespace orvell {

// Markers in the application store that hold back repeated mails to one
// record: each holds the time it lapses.
inline constexpr std::string_view kVerificationMarkerPrefix = "@limitVerificationEmail_";
inline constexpr std::string_view kPasswordResetMarkerPrefix = "@limitPasswordResetEmail_";
// How long a marker lasts after its mail was sent.
inline constexpr std::chrono::seconds kMailMarkerLife{120};

std::string MailMarkerKey(std::string_view prefix, const Record& record);

// Whether `key` holds a marker that has not lapsed.
bool HasMailMarker(AppStore& store, const std::string& key);
// Sets the marker for `life` unless one that has not lapsed is there, in one
// step, so that of many requests at once only one gets through: true for
// that one.
bool ClaimMailMarker(AppStore& store, const std::string& key, std::chrono::seconds life);
// Sets (or renews) the marker for `life`.
void SetMailMarker(AppStore& store, const std::string& key, std::chrono::seconds life);
void RemoveMailMarker(AppStore& store, const std::string& key);

}  // namespace orvell
