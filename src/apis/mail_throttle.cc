/*
 * Keeps markers in the application store, each holding the steady-clock time at which it lapses. A
 * lapsed marker may still be stored but reads as absent.
 */
#include "apis/mail_throttle.h"

#include "records/record.h"

namespace orvell {
namespace {

using Clock = std::chrono::steady_clock;

bool Active(const std::any& value, Clock::time_point now) {
  // The pointer form of any_cast gives null for an empty value or another type, so both count as
  // no marker.
  const auto* until = std::any_cast<Clock::time_point>(&value);
  return until != nullptr && *until > now;
}

}  // namespace

std::string MailMarkerKey(std::string_view prefix, const Record& record) {
  return std::string(prefix) + record.collection()->id() + record.id();
}

bool HasMailMarker(AppStore& store, const std::string& key) { return Active(store.Get(key), Clock::now()); }

bool ClaimMailMarker(AppStore& store, const std::string& key, std::chrono::seconds life) {
  bool claimed = false;
  auto now = Clock::now();
  // With a life of 120 seconds, a claim 60 seconds later keeps the old time and fails; one at 120
  // seconds succeeds.
  store.SetFunc(key, [&](std::any old) -> std::any {
    if (Active(old, now)) return old;
    claimed = true;
    return now + life;
  });
  return claimed;
}

void SetMailMarker(AppStore& store, const std::string& key, std::chrono::seconds life) {
  store.Set(key, Clock::now() + life);
}

void RemoveMailMarker(AppStore& store, const std::string& key) { store.Remove(key); }

}  // namespace orvell
